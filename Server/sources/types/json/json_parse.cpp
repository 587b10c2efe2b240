// Reading JSON text: the tree builder and the validity check over the
// event-driven reader, and the two standard handlers.
#include "frame/error.h"
#include "types/json/json_dom.h"
#include "types/json/json_rj.h"

namespace {

enum { READER_STACK = 256 };

// Builds a tree from the reader's events. Members of an object are
// collected as they come and put in key order when the object closes (the
// last of repeated keys winning).
class RapidJsonHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidJsonHandler> {
 public:
  enum State : int32_t { EXPECT_ROOT, IN_ARRAY, EXPECT_NAME, EXPECT_VALUE, DONE };

  explicit RapidJsonHandler(const JsonDepthHandler &dh) : depth_handler_(dh) {}

  bool Null() { return seeing_value(ZPStdUniquePtr<JsonDom>(new JsonNull())); }
  bool Bool(bool b) { return seeing_value(ZPStdUniquePtr<JsonDom>(new JsonBoolean(b))); }
  bool Int(int i) { return seeing_value(ZPStdUniquePtr<JsonDom>(new JsonInt(i))); }
  bool Uint(unsigned u) { return seeing_value(ZPStdUniquePtr<JsonDom>(new JsonInt(static_cast<int64_t>(u)))); }
  bool Int64(int64_t i) { return seeing_value(ZPStdUniquePtr<JsonDom>(new JsonInt(i))); }
  bool Uint64(uint64_t u) { return seeing_value(ZPStdUniquePtr<JsonDom>(new JsonUint(u))); }
  bool Double(double d) { return seeing_value(ZPStdUniquePtr<JsonDom>(new JsonDouble(d))); }
  bool String(const char *s, rapidjson::SizeType len, bool) {
    return seeing_value(ZPStdUniquePtr<JsonDom>(new JsonString(s, len)));
  }
  bool Key(const char *s, rapidjson::SizeType len, bool) {
    key_.assign(s, len);
    state_ = EXPECT_VALUE;
    return true;
  }
  bool StartObject() { return start_container(new JsonObject(), EXPECT_NAME); }
  bool StartArray() { return start_container(new JsonArray(), IN_ARRAY); }
  bool EndObject(rapidjson::SizeType) {
    static_cast<JsonObject *>(current_)->finish_members();
    return end_container();
  }
  bool EndArray(rapidjson::SizeType) { return end_container(); }

  ZPStdUniquePtr<JsonDom> take() { return std::move(document_); }

 private:
  // Attaches a new node where the state says; false (the node freed) when
  // no value may come here.
  bool seeing_value(ZPStdUniquePtr<JsonDom> node) {
    switch (state_) {
      case IN_ARRAY:
        return !static_cast<JsonArray *>(current_)->append_alias(std::move(node));
      case EXPECT_VALUE:
        state_ = EXPECT_NAME;
        static_cast<JsonObject *>(current_)->append_member(key_.data(), key_.size(), std::move(node));
        return true;
      case EXPECT_ROOT:
        document_ = std::move(node);
        state_ = DONE;
        return true;
      default:
        return false;
    }
  }

  bool start_container(JsonContainer *c, State next) {
    ZPStdUniquePtr<JsonDom> node(c);
    if (!seeing_value(std::move(node))) return false;
    current_ = c;
    state_ = next;
    if (++depth_ > JSON_MAX_DEPTH) {
      depth_handler_();
      return false;
    }
    return true;
  }

  bool end_container() {
    JsonContainer *p = current_->parent();
    current_ = p;
    depth_--;
    if (!p)
      state_ = DONE;
    else
      state_ = p->json_type() == JSON_OBJECT ? EXPECT_NAME : IN_ARRAY;
    return true;
  }

  State state_ = EXPECT_ROOT;
  ZPStdUniquePtr<JsonDom> document_;
  JsonContainer *current_ = nullptr;
  uint64_t depth_ = 0;
  ZPStdString key_;
  const JsonDepthHandler &depth_handler_;
};

// Counts nesting only; accepts every scalar.
class ValidHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValidHandler> {
 public:
  explicit ValidHandler(const JsonDepthHandler &dh) : depth_handler_(dh) {}
  bool StartObject() { return StartObjectOrArrary(); }
  bool StartArray() { return StartObjectOrArrary(); }
  bool EndObject(rapidjson::SizeType n) { return EndObjectOrArrary(n); }
  bool EndArray(rapidjson::SizeType n) { return EndObjectOrArrary(n); }
  bool StartObjectOrArrary() {
    if (++depth_ > JSON_MAX_DEPTH) {
      depth_handler_();
      return false;
    }
    return true;
  }
  bool EndObjectOrArrary(rapidjson::SizeType) {
    depth_--;
    return true;
  }

 private:
  uint32_t depth_ = 0;
  const JsonDepthHandler &depth_handler_;
};

// Runs the reader over (text, len) with no parse flags; a fault goes to
// the error handler with the reader's message and byte offset. True when
// the text was read without a fault.
template <class Handler>
bool run_reader(const char *text, size_t len, Handler &h, const JsonErrorHandler &error_handler) {
  ZPRjAllocator stack_alloc;
  ZPRjReader reader(&stack_alloc, READER_STACK);
  rapidjson::MemoryStream ms(text, len);
  rapidjson::ParseResult r = reader.Parse<rapidjson::kParseDefaultFlags>(ms, h);
  if (!r.IsError()) return true;
  error_handler(rapidjson::GetParseError_En(r.Code()), r.Offset());
  return false;
}

}  // namespace

// Contract: one pass of the reader builds the tree, one node per value; on
// any fault the error handler is called once and, when it returns, the
// result is empty with every node made so far freed. A handler that raises
// frees the same way as the exception passes.
ZPStdUniquePtr<JsonDom> JsonDom::parse(const char *text, size_t len, const JsonErrorHandler &error_handler,
                                       const JsonDepthHandler &depth_handler) {
  RapidJsonHandler h(depth_handler);
  if (!run_reader(text, len, h, error_handler)) return nullptr;
  return h.take();
}

ZPStdUniquePtr<JsonDom> JsonDom::parse(const ZPStdString &text) {
  static const JsonErrorHandler eh = json_parse_error_handler;
  static const JsonDepthHandler dh = json_depth_error_handler;
  return parse(text.data(), text.size(), eh, dh);
}

void is_valid_json(const char *text, uint32_t len, const JsonErrorHandler &error_handler,
                   const JsonDepthHandler &depth_handler) {
  ValidHandler h(depth_handler);
  run_reader(text, len, h, error_handler);
}

void json_parse_error_handler(const char *msg, size_t offset) {
  zp_raise(ZP_ERROR, ERR_INVALID_JSON, msg, static_cast<int>(offset));
}

void json_depth_error_handler() { zp_raise(ZP_ERROR, ERR_TOO_DEEP_JSON, static_cast<int>(JSON_MAX_DEPTH)); }
