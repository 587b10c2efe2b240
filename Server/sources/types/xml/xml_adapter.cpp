// The XML engine adapter over Xerces-C and the path language of
// xml_xpath.h. Every parse is closed to the outside: no external DTD, no
// default entity resolution, a resolver that refuses every external entity,
// an entity expansion limit, and the text read as UTF-8 whatever it
// declares (the SQL layer converted it). Each thread keeps one parser, made
// on its first call; documents are released after every call.
#include "types/xml/xml_adapter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "types/xml/xml_xpath.h"

using namespace xercesc;

namespace {

constexpr XMLSize_t kEntityExpansionLimit = 10000;

// Set between xml_engine_init and xml_engine_term; a thread's parser is only
// deleted while the library is up (a thread ending after the end leaves it).
std::atomic<bool> g_engine_up{false};
// Set by xml_engine_term: the library does not start again.
std::atomic<bool> g_engine_ended{false};
std::mutex g_engine_mutex;

// An external entity (or DTD) is never read: asking for one ends the parse.
class RefuseResolver : public EntityResolver {
 public:
  InputSource *resolveEntity(const XMLCh *const, const XMLCh *const) override {
    throw SAXException("external entities are not read");
  }
};

// Errors and fatal errors end the parse; warnings are ignored.
class StrictErrors : public ErrorHandler {
 public:
  void warning(const SAXParseException &) override {}
  void error(const SAXParseException &e) override { throw e; }
  void fatalError(const SAXParseException &e) override { throw e; }
  void resetErrors() override {}
};

// The memory of one thread's parsers. Every parse makes a reader of some
// 160 KB and frees it when the parse ends. A block that large the
// sanitizer build's allocator maps from the system and unmaps again every
// time (the C library does so until its threshold adapts): two system calls
// and the page faults of the whole block on every parse. Freed blocks of
// 128 KB to 512 KB are kept, at most two, and handed out again for a
// request of the same size; other blocks come from and go to the heap at
// once. Each block carries its size in front of it. Only the thread that
// owns the parsers uses it.
class ParserMemory : public MemoryManager {
 public:
  ParserMemory() = default;
  ParserMemory(const ParserMemory &) = delete;
  ParserMemory &operator=(const ParserMemory &) = delete;
  ~ParserMemory() override {
    for (void *&k : kept_) release(k);
  }
  MemoryManager *getExceptionMemoryManager() override { return XMLPlatformUtils::fgMemoryManager; }
  void *allocate(XMLSize_t size) override {
    if (keepable(size)) {
      for (void *&k : kept_) {
        if (k != nullptr && size_of(k) == size) {
          void *p = k;
          k = nullptr;
          return p;
        }
      }
    }
    void *raw = nullptr;
    try {
      raw = ::operator new(size + kHead);
    } catch (...) {
      throw OutOfMemoryException();
    }
    *static_cast<XMLSize_t *>(raw) = size;
    return static_cast<char *>(raw) + kHead;
  }
  void deallocate(void *p) override {
    if (p == nullptr) return;
    if (keepable(size_of(p))) {
      for (void *&k : kept_) {
        if (k == nullptr) {
          k = p;
          return;
        }
      }
    }
    release(p);
  }

 private:
  static constexpr XMLSize_t kHead = alignof(std::max_align_t);
  static bool keepable(XMLSize_t size) { return size >= 128 * 1024 && size <= 512 * 1024; }
  static XMLSize_t size_of(void *p) { return *reinterpret_cast<XMLSize_t *>(static_cast<char *>(p) - kHead); }
  static void release(void *&p) {
    if (p != nullptr) ::operator delete(static_cast<char *>(p) - kHead);
    p = nullptr;
  }
  void *kept_[2] = {nullptr, nullptr};
};

// The parsers of one thread; their memory is made first and goes last. A
// text without a document type declaration is read by the library's
// well-formedness scanner, which skips the bookkeeping of declarations and
// validation that such a text cannot use; a text with one is read by the
// full scanner (made on the first such text), which applies its internal
// subset.
struct Engine {
  ParserMemory memory;
  RefuseResolver resolver;
  StrictErrors errors;
  SecurityManager security;
  std::unique_ptr<XercesDOMParser> parser, dtd_parser;
  // The well-formedness check builds no tree: the event parsers, set up the
  // same way.
  std::unique_ptr<SAXParser> checker, dtd_checker;

  Engine() {
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    parser = make_parser(true);
    checker = make_checker(true);
  }

  XercesDOMParser &dom(bool has_doctype) {
    if (!has_doctype) return *parser;
    if (dtd_parser == nullptr) dtd_parser = make_parser(false);
    return *dtd_parser;
  }
  SAXParser &sax(bool has_doctype) {
    if (!has_doctype) return *checker;
    if (dtd_checker == nullptr) dtd_checker = make_checker(false);
    return *dtd_checker;
  }

 private:
  std::unique_ptr<XercesDOMParser> make_parser(bool wf) {
    auto made = std::make_unique<XercesDOMParser>(nullptr, &memory);
    XercesDOMParser &p = *made;
    if (wf) p.useScanner(XMLUni::fgWFXMLScanner);
    p.setValidationScheme(XercesDOMParser::Val_Never);
    p.setDoNamespaces(true);
    p.setDoSchema(false);
    p.setLoadSchema(false);
    p.setLoadExternalDTD(false);
    p.setSkipDTDValidation(true);
    p.setDisableDefaultEntityResolution(true);
    p.setCreateEntityReferenceNodes(false);
    p.setCreateCommentNodes(true);
    p.setDoXInclude(false);
    p.setSecurityManager(&security);
    p.setEntityResolver(&resolver);
    p.setErrorHandler(&errors);
    return made;
  }
  std::unique_ptr<SAXParser> make_checker(bool wf) {
    auto made = std::make_unique<SAXParser>(nullptr, &memory);
    SAXParser &c = *made;
    if (wf) c.useScanner(XMLUni::fgWFXMLScanner);
    c.setValidationScheme(SAXParser::Val_Never);
    c.setDoNamespaces(true);
    c.setDoSchema(false);
    c.setLoadSchema(false);
    c.setLoadExternalDTD(false);
    c.setSkipDTDValidation(true);
    c.setDisableDefaultEntityResolution(true);
    c.setSecurityManager(&security);
    c.setEntityResolver(&resolver);
    c.setErrorHandler(&errors);
    return made;
  }
};

// A document type declaration can only be written as "<!DOCTYPE"; a text
// without that string has none (one that holds it elsewhere, in a comment
// or a CDATA section, goes to the full scanner all the same).
bool has_doctype(const char *text, size_t len) { return memmem(text, len, "<!DOCTYPE", 9) != nullptr; }

// Namespace processing costs the library time in proportion to the depth at
// every element; a text with no colon and no "xmlns" has no namespaces to
// process and is read without it.
bool needs_namespaces(const char *text, size_t len) {
  return std::memchr(text, ':', len) != nullptr || memmem(text, len, "xmlns", 5) != nullptr;
}

struct EngineSlot {
  Engine *e = nullptr;
  ~EngineSlot() {
    if (e != nullptr && g_engine_up.load()) delete e;
  }
};

thread_local EngineSlot t_engine;

// An engine stopped at shutdown answers "not supported"; one never started
// (a program that did not run the boot step) starts on the first call.
Engine &engine() {
  if (!g_engine_up.load()) {
    if (g_engine_ended.load()) throw xmlx::XPathError{245, 0, "the XML engine has stopped"};
    xml_engine_init();
  }
  if (t_engine.e == nullptr) t_engine.e = new Engine();
  return *t_engine.e;
}

// A parsed document, released with the parser's pool when it goes.
class ParsedDoc {
 public:
  ParsedDoc(const char *text, size_t len, const char *sysid) : p_(engine().dom(has_doctype(text, len))) {
    p_.setDoNamespaces(needs_namespaces(text, len));
    MemBufInputSource src(reinterpret_cast<const XMLByte *>(text), len, sysid, false);
    src.setEncoding(XMLUni::fgUTF8EncodingString);
    src.setIssueFatalErrorIfNotFound(true);
    p_.parse(src);
    doc_ = p_.getDocument();
    if (doc_ == nullptr || doc_->getDocumentElement() == nullptr) throw SAXException("no document element");
  }
  ~ParsedDoc() { p_.resetDocumentPool(); }
  DOMDocument *doc() const { return doc_; }

 private:
  XercesDOMParser &p_;
  DOMDocument *doc_ = nullptr;
};

void set_fault(XmlFault *f, int code, std::string msg) {
  if (f == nullptr) return;
  f->code = code;
  f->msg = std::move(msg);
}

std::string path_reason(const xmlx::XPathError &e, size_t shift = 0) {
  size_t off = e.offset >= shift ? e.offset - shift : 0;
  return e.reason + " at byte offset " + std::to_string(off);
}

// Runs body, mapping every exception to the fault record; true on success.
template <class F>
bool guarded(XmlFault *f, F &&body) {
  if (f != nullptr) {
    f->code = 0;
    f->msg.clear();
  }
  try {
    body();
    return true;
  } catch (const xmlx::XPathError &e) {
    set_fault(f, e.code, path_reason(e));
  } catch (const OutOfMemoryException &) {
    set_fault(f, 64, "out of memory");
  } catch (const std::bad_alloc &) {
    set_fault(f, 64, "out of memory");
  } catch (const SAXException &) {
    set_fault(f, 1364, "the document does not parse");
  } catch (const XMLException &) {
    set_fault(f, 1364, "the document does not parse");
  } catch (const DOMException &) {
    set_fault(f, 1364, "the document does not parse");
  } catch (...) {
    set_fault(f, 1364, "the document does not parse");
  }
  return false;
}

xmlx::Seq run_path(const char *doc, int len, const char *path, const char *sysid, std::unique_ptr<ParsedDoc> *hold) {
  xmlx::ExprPtr e = xmlx::xpath_compile(path, std::strlen(path));
  *hold = std::make_unique<ParsedDoc>(doc, len > 0 ? static_cast<size_t>(len) : 0, sysid);
  return xmlx::xpath_eval(*e, (*hold)->doc());
}

char *heap_copy(const std::string &s, int *out_len) {
  if (s.empty()) return nullptr;
  char *b = static_cast<char *>(std::malloc(s.size()));
  if (b == nullptr) throw std::bad_alloc();
  std::memcpy(b, s.data(), s.size());
  *out_len = static_cast<int>(s.size());
  return b;
}

SeqList *new_cell(const std::string &s) {
  auto *c = static_cast<SeqList *>(std::malloc(sizeof(SeqList)));
  if (c == nullptr) throw std::bad_alloc();
  c->len = static_cast<int32_t>(s.size());
  c->text = nullptr;
  c->next = nullptr;
  if (!s.empty()) {
    c->text = static_cast<char *>(std::malloc(s.size()));
    if (c->text == nullptr) {
      std::free(c);
      throw std::bad_alloc();
    }
    std::memcpy(c->text, s.data(), s.size());
  }
  return c;
}

void free_list(SeqList *l) {
  while (l != nullptr) {
    SeqList *n = l->next;
    std::free(l->text);
    std::free(l);
    l = n;
  }
}

char *extract_common(const char *doc, int len, const char *path, int *out_len, XmlFault *fault) {
  *out_len = 0;
  char *r = nullptr;
  guarded(fault, [&] {
    std::unique_ptr<ParsedDoc> hold;
    xmlx::Seq s = run_path(doc, len, path, "zept.xml", &hold);
    std::string text;
    for (const xmlx::Item &it : s) xmlx::item_text(it, &text);
    r = heap_copy(text, out_len);
  });
  return r;
}

}  // namespace

void xml_engine_init() {
  std::lock_guard<std::mutex> g(g_engine_mutex);
  if (g_engine_up.load() || g_engine_ended.load()) return;
  XMLPlatformUtils::Initialize("en_US");
  g_engine_up.store(true);
}

void xml_engine_term() {
  std::lock_guard<std::mutex> g(g_engine_mutex);
  g_engine_ended.store(true);
  if (!g_engine_up.load()) return;
  // The calling thread's parser goes first; no other thread runs queries.
  delete t_engine.e;
  t_engine.e = nullptr;
  g_engine_up.store(false);
  XMLPlatformUtils::Terminate();
}

char *zp_extract(const char *doc, int len, const char *path, int *out_len, XmlFault *fault) {
  return extract_common(doc, len, path, out_len, fault);
}

char *zp_xquery(const char *doc, int len, const char *path, int *out_len, XmlFault *fault) {
  return extract_common(doc, len, path, out_len, fault);
}

char *zp_extractvalue(const char *doc, int len, const char *path, int *out_len, XmlFault *fault) {
  *out_len = 0;
  char *r = nullptr;
  guarded(fault, [&] {
    std::unique_ptr<ParsedDoc> hold;
    xmlx::Seq s = run_path(doc, len, path, "xml", &hold);
    if (s.empty()) return;
    r = heap_copy(xmlx::item_string(s[0]), out_len);
  });
  return r;
}

int isNodeExists(const char *doc, int len, const char *path, XmlFault *fault) {
  int r = 0;
  guarded(fault, [&] {
    std::unique_ptr<ParsedDoc> hold;
    r = run_path(doc, len, path, "zept.xml", &hold).empty() ? 0 : 1;
  });
  return r;
}

SeqList *zp_sequence(const char *doc, int len, const char *path, XmlFault *fault) {
  SeqList *head = nullptr, **tail = &head;
  bool ok = guarded(fault, [&] {
    std::unique_ptr<ParsedDoc> hold;
    xmlx::Seq s = run_path(doc, len, path, "zept.xml", &hold);
    for (const xmlx::Item &it : s) {
      std::string t;
      xmlx::item_text(it, &t);
      *tail = new_cell(t);
      tail = &(*tail)->next;
    }
  });
  if (!ok) {
    free_list(head);
    return nullptr;
  }
  return head;
}

SeqList *zp_table(const char *doc, int len, const char *row_path, const SeqList *cols, XmlFault *fault) {
  SeqList *head = nullptr, **tail = &head;
  guarded(fault, [&] {
    std::unique_ptr<ParsedDoc> hold;
    xmlx::Seq rows = run_path(doc, len, row_path, "zept.xml", &hold);
    // Each column path is read as the argument of string(); an empty one
    // leaves string() without an argument: the row's own string value.
    std::vector<xmlx::ExprPtr> progs;
    for (const SeqList *c = cols; c != nullptr; c = c->next) {
      std::string text = "string(";
      if (c->text != nullptr) text += c->text;
      text += ")";
      try {
        progs.push_back(xmlx::xpath_compile(text.data(), text.size()));
      } catch (xmlx::XPathError &e) {
        e.offset = e.offset >= 7 ? e.offset - 7 : 0;
        throw;
      }
    }
    for (const xmlx::Item &row : rows) {
      // The row's cells join the list only when the whole row is made.
      SeqList *rh = nullptr, **rt = &rh;
      try {
        for (const xmlx::ExprPtr &p : progs) {
          if (!row.is_node()) throw xmlx::XPathError{91, 0, "a row is not a node"};
          xmlx::Seq v;
          try {
            v = xmlx::xpath_eval(*p, row.node);
          } catch (xmlx::XPathError &e) {
            e.offset = e.offset >= 7 ? e.offset - 7 : 0;
            if (e.reason == "string() of more than one item") e.reason = "a column path selects more than one item";
            throw;
          }
          *rt = new_cell(v.empty() ? std::string() : xmlx::item_string(v[0]));
          rt = &(*rt)->next;
        }
      } catch (...) {
        free_list(rh);
        throw;
      }
      if (rh != nullptr) {
        *tail = rh;
        while (*tail != nullptr) tail = &(*tail)->next;
      }
    }
  });
  return head;
}

void get_node_value(const DOMNode *node, std::string *acc) { xmlx::node_string_value(node, acc, false); }

char *zp_cast(const char *text, int, XmlFault *fault) {
  char *r = nullptr;
  guarded(fault, [&] {
    ParsedDoc d(text, std::strlen(text), "xml");
    std::string acc;
    get_node_value(d.doc()->getDocumentElement(), &acc);
    r = new char[acc.size() + 1];
    std::memcpy(r, acc.data(), acc.size());
    r[acc.size()] = 0;
  });
  return r;
}

bool is_vaild_xmlstr(const char *text, int len) {
  if (text == nullptr || len <= 0) return false;
  return guarded(nullptr, [&] {
    const size_t n = static_cast<size_t>(len);
    SAXParser &c = engine().sax(has_doctype(text, n));
    c.setDoNamespaces(needs_namespaces(text, n));
    MemBufInputSource src(reinterpret_cast<const XMLByte *>(text), n, "xml", false);
    src.setEncoding(XMLUni::fgUTF8EncodingString);
    c.parse(src);
  });
}
