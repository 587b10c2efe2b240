// JsonWrapper: the handle through which the JSON functions hold a value,
// either as a tree (owned or borrowed) or as unparsed JSON text that is
// parsed on demand.
//
// A tree-form wrapper with a null tree stands for "no value" (kind ERROR).
// Operations that need a tree raise 1308 on the text form. A borrowing
// wrapper (element, member and iterator values) must not outlive the tree it
// borrows.
#pragma once

#include "types/json/json_dom.h"

struct CharSet;

class JsonWrapper {
 public:
  JsonWrapper() = default;
  // Tree form; a null dom is always borrowed.
  JsonWrapper(JsonDom *dom, bool alias) : dom_(dom), alias_(alias || dom == nullptr), is_dom_(true) {}
  // Text form; takes the text over.
  explicit JsonWrapper(ZPStdString &&text) : alias_(true), text_(std::move(text)), is_dom_(false) {}
  // An owned tree is deep-copied (a failed clone leaves a null tree); a
  // borrowed one is shared.
  JsonWrapper(const JsonWrapper &o);
  JsonWrapper(JsonWrapper &&o) noexcept;
  JsonWrapper &operator=(const JsonWrapper &o);
  JsonWrapper &operator=(JsonWrapper &&o) noexcept;
  ~JsonWrapper();

  bool is_dom() const { return is_dom_; }
  bool is_alias() const { return alias_; }
  // The kind of the root; ERROR for a null tree; raises 1308 on text.
  int type() const;
  // Members of an object, elements of an array, 1 for a scalar.
  size_t length() const;

  int64_t get_int() const;
  uint64_t get_uint() const;
  double get_double() const;
  bool get_boolean() const;
  const char *get_data() const;
  size_t get_data_length() const;
  // Copies the 17 bytes of the DECIMAL root and its length.
  bool get_decimal_data(Decimal *out, uint32_t &len) const;

  // Element i of an array (borrowed); any other value acts as its own only
  // element and gives a copy of this wrapper.
  JsonWrapper operator[](size_t i) const;
  // The member's value (borrowed), or a null tree when absent.
  JsonWrapper lookup(const LexCString &key) const;

  // The tree, still owned by the wrapper; the text form is parsed (raising
  // on bad text) and the wrapper switches to own the tree.
  JsonDom *to_dom();
  // A tree the caller owns: a copy of the tree, or the text freshly parsed.
  ZPStdUniquePtr<JsonDom> clone_dom() const;

  // Coercions to SQL values; problems are reported by 71 and 73 (level 1,
  // or 3 for an out-of-range integer when strict) and a value is returned.
  int64_t coerce_int(bool strict) const;
  double coerce_real() const;
  // word: precision << 16 | scale, zero or negative for a free precision.
  Decimal *coerce_decimal(Decimal *out, int32_t word) const;

  // Total order of JSON values: negative, zero or positive. charset null or
  // binary compares strings by bytes.
  int compare(const JsonWrapper &other, const CharSet *charset) const;

  // The compact and the pretty text, appended to buf. True on failure, with
  // the error recorded in the thread's error slot; the text appended before
  // the failure stays in buf and is not a value: callers raise the error.
  bool to_string(ZPStdString *buf, bool json_quoted, const JsonDepthHandler &depth_handler) const;
  bool to_pretty_string(ZPStdString *buf, const JsonDepthHandler &depth_handler) const;

  // Path search; each result owns a copy of a found node. True on failure.
  bool seek(const JsonSeekablePath &path, size_t legs, ZPStdVector<JsonWrapper> *results,
            bool auto_wrap, bool only_need_one) const;

  const JsonDom *dom() const { return dom_; }
  const ZPStdString &text() const { return text_; }

 private:
  void release();

  JsonDom *dom_ = nullptr;
  bool alias_ = true;
  ZPStdString text_;
  bool is_dom_ = true;
};

// Walks the members of an object wrapper in key order.
class JsonWrapperObjectIterator {
 public:
  JsonWrapperObjectIterator(const JsonWrapper &w, bool begin);
  void initialize_current_member();
  bool loaded() const { return loaded_; }
  void next() {
    ++pos_;
    loaded_ = false;
  }
  bool operator==(const JsonWrapperObjectIterator &o) const { return pos_ == o.pos_; }
  bool operator!=(const JsonWrapperObjectIterator &o) const { return pos_ != o.pos_; }
  const char *key() const { return key_; }
  size_t key_length() const { return key_len_; }
  const JsonWrapper &value() const { return value_; }

 private:
  const char *key_ = nullptr;
  size_t key_len_ = 0;
  JsonWrapper value_;
  bool loaded_ = false;
  JsonObject::const_iterator pos_;
};

// The recursive printer behind both text forms (depth: of w's root).
bool wrapper_to_string(const JsonWrapper &w, ZPStdString *buf, bool json_quoted, bool pretty,
                       size_t depth, const JsonDepthHandler &depth_handler);
// Appends s as a JSON string literal. True when memory ran out.
bool double_quote(const char *s, size_t len, ZPStdString *buf);
// Writes the text of a DOUBLE, the C library's "%.16g" of v, at out (room
// for 32 bytes); answers the end of the text.
char *json_double_text(char *out, double v);

// The less-than of JsonArray::sort: a sorts before b under charset.
struct CmpJson {
  const CharSet *charset;
  bool operator()(const JsonDom *a, const JsonDom *b) const;
};

// The sign of d - v, exactly; len is d's byte length.
int compare_json_decimal_int(const Decimal &d, uint32_t len, int64_t v);
int compare_json_decimal_uint(const Decimal &d, uint32_t len, uint64_t v);
int compare_json_decimal_double(const Decimal &d, uint32_t len, double v);
