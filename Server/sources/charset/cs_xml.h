// The reader of character-set definitions written in a small XML dialect.
//
// A minimal XML tokenizer and parser calls an enter, a value and a leave
// handler with the dotted path of the open elements and attributes
// ("charsets.charset.collation.name"); the definition callbacks fill a
// staged CharSet from those paths and hand every finished collation to the
// caller. No definition file is read at run time: every character set in
// use is a built-in record of the registry.
#pragma once

#include <cstddef>

#include "charset/charset.h"

enum {
  XML_ERR_LEN = 128,   // the error message, with its terminator
  XML_PATH_LEN = 128,  // the path of open names, with its terminator
};

struct ZPXmlParser;

// A handler gets the parser, a text and its length; non-zero stops the parse.
typedef int (*ZPXmlHandler)(ZPXmlParser *p, const char *text, size_t len);

// One parse; owned by the caller.
struct ZPXmlParser {
  char errstr[XML_ERR_LEN];
  char attr[XML_PATH_LEN];  // the open names joined by '.'
  char *attrend;            // the end of the path in attr
  const char *beg;          // the input
  const char *cur;
  const char *end;
  void *user_data;
  ZPXmlHandler enter;
  ZPXmlHandler value;
  ZPXmlHandler leave_xml;
};

// A token of the scanner: its text [beg, end).
struct ZPXmlToken {
  const char *beg;
  const char *end;
};

// Token kinds of zp_xml_scan: the characters themselves for
// '?', '=', '/', '<', '>', '!', and these letters for the rest.
enum {
  XML_EOF = 'E',
  XML_COMMENT = 'C',
  XML_STRING = 'S',
  XML_IDENT = 'I',
  XML_TEXT = 'T',
};

// Zeroes the record; zp_xml_parser_free releases nothing (the record is the
// caller's).
void zp_xml_parser_create(ZPXmlParser *p);
void zp_xml_parser_free(ZPXmlParser *p);
void zp_xml_set_enter_handler(ZPXmlParser *p, ZPXmlHandler fn);
void zp_xml_set_value_handler(ZPXmlParser *p, ZPXmlHandler fn);
void zp_xml_set_leave_handler(ZPXmlParser *p, ZPXmlHandler fn);
void zp_xml_set_user_data(ZPXmlParser *p, void *data);

// The next token from the current position; tok receives its text.
int zp_xml_scan(ZPXmlParser *p, ZPXmlToken *tok);
// Parses len bytes of text: 0 on success, 1 when a syntax error or a
// handler stopped the parse (the error text then says which syntax error).
int zp_xml_parse(ZPXmlParser *p, const char *text, size_t len);
const char *zp_xml_error_string(const ZPXmlParser *p);
// Where the parse stopped: the column (distance from the last line feed
// before the current position, or from the start) and the number of line
// feeds before it.
size_t zp_xml_error_pos(const ZPXmlParser *p);
size_t zp_xml_error_lineno(const ZPXmlParser *p);

// ---- definition callbacks -------------------------------------------------
// A row of the section table: the kind of a path (what its value sets).
struct CsXmlSection {
  int kind;
  const char *path;
};
// The first row whose path is the len bytes of path; null when none is.
const CsXmlSection *cs_file_sec(const char *path, size_t len);

int cs_enter(ZPXmlParser *p, const char *path, size_t len);
int cs_value(ZPXmlParser *p, const char *text, size_t len);
int cs_leave(ZPXmlParser *p, const char *path, size_t len);

// Stores the whitespace-separated hexadecimal numbers of [str, str + len) in
// a, in order, until the text ends or size values are stored; returns how
// many were stored.
size_t fill_uchar(uchar *a, size_t size, const char *str, size_t len);

// Receives each finished collation; the record and what it points to live
// only for the call. Non-zero stops the parse.
typedef int (*CsAddCollation)(CharSet *cs);

// Parses a definition and calls add_collation (when given) at the end of
// every collation element: 0 on success, 1 when the parse stopped on an
// error or on a non-zero result of add_collation.
int zp_parse_charset_xml(const char *text, size_t length, CsAddCollation add_collation);
