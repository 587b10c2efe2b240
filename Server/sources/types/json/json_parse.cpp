// Reading JSON text: the tree builder and the validity check over the
// event-driven reader, and the two standard handlers.
#include "frame/error.h"
#include "types/json/json_dom.h"
#include "types/json/json_rj.h"

namespace {

enum { READER_STACK = 256 };

// Builds a tree from the reader's events. The children of the open
// containers wait on two stacks (members and elements) and move into their
// container, its storage allocated once, when it closes; so a failed read
// frees every node with the handler, placed or not. The state follows the
// reader: expecting the root, inside an array, expecting a member name,
// expecting a member value, done.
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
    Frame f = frames_.back();
    static_cast<JsonObject *>(f.container)->adopt_members(members_.data() + f.start, members_.size() - f.start);
    members_.resize(f.start);
    return end_container();
  }
  bool EndArray(rapidjson::SizeType) {
    Frame f = frames_.back();
    static_cast<JsonArray *>(f.container)->adopt_elements(elems_.data() + f.start, elems_.size() - f.start);
    elems_.resize(f.start);
    return end_container();
  }

  ZPStdUniquePtr<JsonDom> take() { return std::move(document_); }

 private:
  // An open container and where its children start on their stack.
  struct Frame {
    JsonContainer *container;
    size_t start;
  };

  // Places a new node where the state says; false (the node freed) when no
  // value may come here.
  bool seeing_value(ZPStdUniquePtr<JsonDom> node) {
    switch (state_) {
      case IN_ARRAY:
        elems_.push_back(std::move(node));
        return true;
      case EXPECT_VALUE:
        state_ = EXPECT_NAME;
        members_.push_back(JsonMember{key_, std::move(node)});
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
    if (!seeing_value(ZPStdUniquePtr<JsonDom>(c))) return false;
    if (frames_.empty()) {
      // The stacks of a document: room for the common sizes at once.
      frames_.reserve(8);
      members_.reserve(16);
      elems_.reserve(16);
    }
    // Its children start after the container itself, which may sit on a stack.
    frames_.push_back(Frame{c, next == IN_ARRAY ? elems_.size() : members_.size()});
    state_ = next;
    if (frames_.size() > JSON_MAX_DEPTH) {
      depth_handler_();
      return false;
    }
    return true;
  }

  bool end_container() {
    frames_.pop_back();
    if (frames_.empty())
      state_ = DONE;
    else
      state_ = frames_.back().container->json_type() == JSON_OBJECT ? EXPECT_NAME : IN_ARRAY;
    return true;
  }

  State state_ = EXPECT_ROOT;
  ZPStdUniquePtr<JsonDom> document_;
  ZPStdVector<Frame> frames_;  // the open containers, innermost last; its size is the depth
  ZPStdVector<JsonMember> members_;
  ZPStdVector<ZPStdUniquePtr<JsonDom>> elems_;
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
