// The XML engine adapter: the only place that drives the Xerces-C parser.
// Nine plain functions over UTF-8 byte buffers (documents and path texts);
// results are C-heap blocks, flags or lists of text cells that the caller
// frees. They never raise a server error: a failure is their empty answer,
// and when the caller passes an XmlFault it also learns why.
#pragma once

#include <cstdint>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMNode;
XERCES_CPP_NAMESPACE_END

// One cell of a list of texts: input of zp_table (a column path: text is a
// NUL-terminated UTF-8 path, len is not read) and output of zp_sequence and
// zp_table (len bytes at text, from malloc, not terminated; text is null when
// len is 0). The caller frees every cell and its text with free.
struct SeqList {
  int32_t len;
  char *text;
  SeqList *next;
};

// Why a call gave its empty answer: code 0 when it did not fail (the path
// selected nothing), 91 a path that does not parse or fails to evaluate (msg
// names the reason and its byte offset), 245 a construct or function outside
// what the engine offers, 1364 a document that does not parse (or would read
// an outside resource, or expands too many entities), 64 exhausted memory.
struct XmlFault {
  int code = 0;
  std::string msg;
};

// Process-wide set-up and end of the parser library; the server calls them
// before its task workers start and after they stop.
void xml_engine_init();
void xml_engine_term();

// The item texts of all results joined with no separator (node markup,
// atomic values in their lexical form); null with *out_len 0 when that is
// empty or on failure.
char *zp_extract(const char *doc, int len, const char *path, int *out_len, XmlFault *fault = nullptr);
// As zp_extract.
char *zp_xquery(const char *doc, int len, const char *path, int *out_len, XmlFault *fault = nullptr);
// The string value of the first result; null when empty or on failure.
char *zp_extractvalue(const char *doc, int len, const char *path, int *out_len, XmlFault *fault = nullptr);
// 1 when the result holds at least one item (whatever it is), else 0.
int isNodeExists(const char *doc, int len, const char *path, XmlFault *fault = nullptr);
// One cell per result item (its text as zp_extract gives it); null when
// there is none or on failure.
SeqList *zp_sequence(const char *doc, int len, const char *path, XmlFault *fault = nullptr);
// For each row item of row_path, one cell per column path: the text of
// string(column path) over the row (the row's own string value when the
// column path is empty). A failure ends the list: the rows completed before
// it are returned, a row cut short is dropped.
SeqList *zp_table(const char *doc, int len, const char *row_path, const SeqList *cols, XmlFault *fault = nullptr);
// The text of every text node under the document element, in document
// order, NUL-terminated, from new[] (delete[]). Null when the text does not
// parse (fault 1364) or memory runs out (64); it never throws.
char *zp_cast(const char *text, int unused, XmlFault *fault = nullptr);
// Appends the text nodes under node (not CDATA, comments or instructions).
void get_node_value(const XERCES_CPP_NAMESPACE::DOMNode *node, std::string *acc);
// True when the text parses as one well-formed XML document.
bool is_vaild_xmlstr(const char *text, int len);
