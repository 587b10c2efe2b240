// The in-memory model of JSON values: a tree of JsonDom nodes.
//
// Containers (JsonObject, JsonArray) own their children, and every child
// points back to the container that holds it. Object members are kept in key
// order: shorter keys first, keys of equal length by unsigned bytes; keys are
// unique and a repeated key keeps the last value given. Every node is one
// block of the current memory context, taken when it is made and freed
// through its owner header wherever it is destroyed. A tree is built, read
// and freed by one thread at a time; nothing here locks.
//
// Operations that can fail answer true (or a null pointer) on failure. An
// operation that takes a ZPStdUniquePtr owns it whether it succeeds or not.
// Memory running out raises the memory error (64) like any allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "frame/zp_std.h"
#include "types/numeric/decimal.h"

// JSON kinds, the numbers json_type() answers; the names JSON_TYPE prints are
// json_type_names.
enum JsonKind : int {
  JSON_NULL = 0,
  JSON_DECIMAL = 1,
  JSON_INT = 2,
  JSON_UINT = 3,
  JSON_DOUBLE = 4,
  JSON_STRING = 5,
  JSON_OBJECT = 6,
  JSON_ARRAY = 7,
  JSON_BOOLEAN = 8,
  JSON_DATE = 9,
  JSON_TIME = 10,
  JSON_DATETIME = 11,
  JSON_TIMESTAMP = 12,
  JSON_OPAQUE = 13,
  JSON_ERROR = 14,
};
enum { JSON_KIND_NUM = 15, JSON_MAX_DEPTH = 100 };
extern const char *const json_type_names[JSON_KIND_NUM];

// A name given as bytes and a length.
struct LexCString {
  const char *str;
  size_t length;
};

// The handlers of operations that read JSON text: the error handler gets the
// reader's message and the byte offset of the fault; the depth handler is
// called when containers nest deeper than JSON_MAX_DEPTH.
using JsonErrorHandler = std::function<void(const char *msg, size_t offset)>;
using JsonDepthHandler = std::function<void()>;

class JsonContainer;
class JsonDom;
class JsonSeekablePath;
class JsonPath;

// The memory of a parsed document (json_parse.cpp). The parser marks the
// tree it returns as whole: every live block of the document's memory is a
// node of that tree or a text or storage of one. A container that gains,
// loses or moves a child, or grows its storage, calls json_doc_touched,
// which ends that mark for the document its node came from. json_doc_drop
// frees the document's memory at once when root is the marked root of a
// whole document and answers true; else false, changing nothing.
void json_doc_touched(const JsonDom *node) noexcept;
bool json_doc_drop(JsonDom *root) noexcept;
// The size to reserve for the compact text of root when it is the marked
// root of a whole document: its text's length plus two bytes per member and
// one per element (about the blanks the compact form puts after colons and
// separators); 0 for any other node.
size_t json_doc_print_size(const JsonDom *root) noexcept;

// Key order of object members: true when a sorts before b.
inline bool json_key_less(const char *a, size_t alen, const char *b, size_t blen) {
  if (alen != blen) return alen < blen;
  return std::memcmp(a, b, alen) < 0;
}
struct JsonKeyComparator {
  bool operator()(const ZPStdString &a, const ZPStdString &b) const {
    return json_key_less(a.data(), a.size(), b.data(), b.size());
  }
};

class JsonDom {
 public:
  // One block of the current memory context per node (with its owner
  // header); the nothrow form raises the memory error as well, it never
  // answers null.
  static void *operator new(size_t size);
  static void *operator new(size_t size, const std::nothrow_t &);
  static void operator delete(void *p) noexcept;
  static void operator delete(void *p, const std::nothrow_t &) noexcept;
  // Every delete of a node comes here before its destructor runs: a tree
  // read by the parser and never changed since is freed at once with the
  // memory of its document (json_doc_drop); any other node is destroyed and
  // its block freed through its owner header.
  static void operator delete(JsonDom *p, std::destroying_delete_t) noexcept;

  JsonDom() = default;
  JsonDom(const JsonDom &) = delete;
  JsonDom &operator=(const JsonDom &) = delete;
  virtual ~JsonDom() = default;

  virtual int json_type() const = 0;
  virtual bool is_scalar() const { return false; }
  virtual bool is_number() const { return false; }
  // 1 for a scalar and an empty container; a container adds 1 to the
  // deepest child.
  virtual size_t depth() const = 0;
  // A deep copy without a parent.
  virtual ZPStdUniquePtr<JsonDom> clone() const = 0;

  JsonContainer *parent() const { return parent_; }
  void set_parent(JsonContainer *p) { parent_ = p; }

  // Path search from this node over the first `legs` legs of path; the
  // found nodes (borrowed) are appended to results. True on failure.
  bool seek(const JsonSeekablePath &path, size_t legs, ZPStdVector<JsonDom *> *results,
            bool auto_wrap, bool only_need_one);
  // The path from the root of this node's tree to the node.
  JsonPath get_location() const;

  // Parses len bytes of JSON text into a tree. A fault calls one handler;
  // when the handler returns, the result is empty and nothing is kept.
  static ZPStdUniquePtr<JsonDom> parse(const char *text, size_t len,
                                       const JsonErrorHandler &error_handler,
                                       const JsonDepthHandler &depth_handler);
  // The same with the standard handlers, which raise 1302 and 1303: a
  // returned tree is never empty.
  static ZPStdUniquePtr<JsonDom> parse(const ZPStdString &text);

 private:
  JsonContainer *parent_ = nullptr;
};

class JsonContainer : public JsonDom {
 public:
  // Puts nw in the place of the child old (found by address); when old is
  // not a child nothing changes and nw is destroyed.
  virtual void replace_dom_in_container(const JsonDom *old, ZPStdUniquePtr<JsonDom> nw) = 0;
};

struct JsonMember {
  ZPStdString key;
  ZPStdUniquePtr<JsonDom> value;
};

class JsonObject final : public JsonContainer {
 public:
  using Members = ZPStdVector<JsonMember>;
  using const_iterator = Members::const_iterator;

  JsonObject() = default;
  ~JsonObject() override = default;
  int json_type() const override { return JSON_OBJECT; }
  size_t depth() const override;
  ZPStdUniquePtr<JsonDom> clone() const override;
  void replace_dom_in_container(const JsonDom *old, ZPStdUniquePtr<JsonDom> nw) override;

  // Stores value under key, replacing (and destroying) a value held under
  // it; true, changing nothing, when value is null.
  bool add_alias(const char *key, size_t len, ZPStdUniquePtr<JsonDom> value);
  bool add_alias(const ZPStdString &key, ZPStdUniquePtr<JsonDom> value) {
    return add_alias(key.data(), key.size(), std::move(value));
  }
  bool add_alias(const ZPStdString &key, JsonDom *value) {
    return add_alias(key, ZPStdUniquePtr<JsonDom>(value));
  }
  // Stores a clone of dom; true when dom is null.
  bool add_clone(const ZPStdString &key, const JsonDom *dom);
  // Destroys the member; false when the key is absent.
  bool remove(const ZPStdString &key);
  JsonDom *get(const char *key, size_t len) const;
  JsonDom *get(const ZPStdString &key) const { return get(key.data(), key.size()); }
  JsonDom *get(const LexCString &key) const { return get(key.str, key.length); }
  size_t cardinality() const { return members_.size(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  // Moves every member of other into this object; a key on both sides gets
  // merge_doms of the two values. True on failure.
  bool consume(ZPStdUniquePtr<JsonObject> other);
  // Applies an object merge patch (RFC 7396 member rules). True on failure.
  bool merge_patch(ZPStdUniquePtr<JsonObject> patch);

  // For the reader, into an empty object, the storage allocated once:
  // takes over the n members at first, already in key order with no key
  // repeated.
  void adopt_members(JsonMember *first, size_t n);
  // The same for members the reader has ordered by their positions: takes
  // over first[order[0]], first[order[1]], ... (n of them, keys strictly
  // ascending) and leaves the others where they are.
  void adopt_members(JsonMember *first, const uint32_t *order, size_t n);

 private:
  // The position of the first member whose key is not below (key, len).
  Members::iterator lower_bound(const char *key, size_t len);
  Members::const_iterator lower_bound(const char *key, size_t len) const;

  Members members_;
};

class JsonArray final : public JsonContainer {
 public:
  using Elements = ZPStdVector<ZPStdUniquePtr<JsonDom>>;
  using const_iterator = Elements::const_iterator;

  JsonArray() = default;
  ~JsonArray() override = default;
  int json_type() const override { return JSON_ARRAY; }
  size_t depth() const override;
  ZPStdUniquePtr<JsonDom> clone() const override;
  void replace_dom_in_container(const JsonDom *old, ZPStdUniquePtr<JsonDom> nw) override;

  // Inserts value before element index (at or beyond the size: appends);
  // true, changing nothing, when value is null.
  bool insert_alias(size_t index, ZPStdUniquePtr<JsonDom> value);
  bool append_alias(ZPStdUniquePtr<JsonDom> value) { return insert_alias(elems_.size(), std::move(value)); }
  bool insert_clone(size_t index, const JsonDom *dom);
  // Destroys element index; false when index is not below the size.
  bool remove(size_t index);
  size_t size() const { return elems_.size(); }
  JsonDom *operator[](size_t i) const { return elems_[i].get(); }
  const_iterator begin() const { return elems_.begin(); }
  const_iterator end() const { return elems_.end(); }
  void reserve(size_t n) {
    json_doc_touched(this);
    elems_.reserve(n);
  }
  // For the reader: takes over the n elements at first, in order, into an
  // empty array; the storage is allocated once.
  void adopt_elements(ZPStdUniquePtr<JsonDom> *first, size_t n);

  // Moves every element of other to the end of this array. True on failure.
  bool consume(ZPStdUniquePtr<JsonArray> other);
  // Sorts the elements in ascending JSON order (strings by charset, byte
  // order when null).
  void sort(const struct CharSet *charset = nullptr);
  // On an array sorted without a collation: whether an element equals value.
  bool binary_search(const JsonDom *value) const;

 private:
  Elements elems_;
};

class JsonScalar : public JsonDom {
 public:
  bool is_scalar() const override { return true; }
  size_t depth() const override { return 1; }
};

class JsonString final : public JsonScalar {
 public:
  JsonString(const char *s, size_t len) : value_(s, len) {}
  explicit JsonString(const ZPStdString &s) : value_(s) {}
  int json_type() const override { return JSON_STRING; }
  ZPStdUniquePtr<JsonDom> clone() const override;
  const ZPStdString &value() const { return value_; }
  const char *data() const { return value_.data(); }
  size_t size() const { return value_.size(); }

 private:
  ZPStdString value_;
};

class JsonNumber : public JsonScalar {
 public:
  bool is_number() const override { return true; }
};

// A NUMERIC value. The node keeps its own copy of the Decimal bytes, so a
// tree (and its clones) may outlive the SQL value it was made from.
class JsonDecimal final : public JsonNumber {
 public:
  // len is the stored length of d, 2 to 17 bytes.
  JsonDecimal(const Decimal *d, int32_t len);
  int json_type() const override { return JSON_DECIMAL; }
  ZPStdUniquePtr<JsonDom> clone() const override;
  const Decimal *value() const { return &dec_; }
  int32_t length() const { return len_; }

 private:
  Decimal dec_;
  int32_t len_;
};

class JsonDouble final : public JsonNumber {
 public:
  explicit JsonDouble(double v) : value_(v) {}
  int json_type() const override { return JSON_DOUBLE; }
  ZPStdUniquePtr<JsonDom> clone() const override;
  double value() const { return value_; }

 private:
  double value_;
};

class JsonInt final : public JsonNumber {
 public:
  explicit JsonInt(int64_t v) : value_(v) {}
  int json_type() const override { return JSON_INT; }
  ZPStdUniquePtr<JsonDom> clone() const override;
  int64_t value() const { return value_; }

 private:
  int64_t value_;
};

class JsonUint final : public JsonNumber {
 public:
  explicit JsonUint(uint64_t v) : value_(v) {}
  int json_type() const override { return JSON_UINT; }
  ZPStdUniquePtr<JsonDom> clone() const override;
  uint64_t value() const { return value_; }

 private:
  uint64_t value_;
};

class JsonNull final : public JsonScalar {
 public:
  int json_type() const override { return JSON_NULL; }
  ZPStdUniquePtr<JsonDom> clone() const override;
};

class JsonBoolean final : public JsonScalar {
 public:
  explicit JsonBoolean(bool v) : value_(v ? 1 : 0) {}
  int json_type() const override { return JSON_BOOLEAN; }
  ZPStdUniquePtr<JsonDom> clone() const override;
  bool value() const { return value_ != 0; }

 private:
  uint8_t value_;
};

// The merge of two documents (JSON_MERGE): two objects combine member by
// member, anything else is concatenated as arrays, left first. Null on
// failure.
ZPStdUniquePtr<JsonDom> merge_doms(ZPStdUniquePtr<JsonDom> left, ZPStdUniquePtr<JsonDom> right);
// dom itself when it is an array, else a new array holding dom.
ZPStdUniquePtr<JsonDom> wrap_in_array(ZPStdUniquePtr<JsonDom> dom);

// The standard handlers: raise 1302 (message, offset) and 1303 (100).
[[noreturn]] void json_parse_error_handler(const char *msg, size_t offset);
[[noreturn]] void json_depth_error_handler();
// Checks len bytes for being one JSON text: a valid text calls neither
// handler, the first fault calls one of them. Builds no tree.
void is_valid_json(const char *text, uint32_t len, const JsonErrorHandler &error_handler,
                   const JsonDepthHandler &depth_handler);
