// Nodes and helpers of the DDL statements' shared vocabulary: the DROP
// statement node built by nearly every DROP form, COMMENT ON, and the value
// conversions of the optional clauses that many DDL statements share
// (parallel degrees, literal values of settings, terminator literals).
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"
#include "parser/lexer.h"

// Object kinds of DropStmt.drop_kind.
enum {
  DROP_DATABASE = 1,
  DROP_TABLESPACE = 2,
  DROP_SCHEMA = 3,
  DROP_TABLE = 4,
  DROP_SEQUENCE = 5,
  DROP_VIEW = 6,
  DROP_PROCEDURE = 7,  // also DROP FUNCTION
  DROP_INDEX = 8,
  DROP_TRIGGER = 10,
  DROP_TYPE = 11,
  DROP_USER = 12,
  DROP_ROLE = 13,
  DROP_LINK = 14,
  DROP_SYNONYM = 15,
  DROP_PUBLIC_SYNONYM = 16,
  DROP_MVIEW = 17,
  DROP_POLICY = 20,
  DROP_PACKAGE = 22,
  DROP_CONTEXT = 24,
};

struct DropStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t drop_kind;
  char *name;           // qualified name as written, parts joined by '.'
  uint8_t keep_table;   // KEEP TABLE (materialized views)
  int32_t cascade;      // 1 for CASCADE [CONSTRAINTS]
  uint8_t if_exists;
  uint8_t purge;        // PURGE (tables)
};

// Object kind codes of COMMENT ON (and of the statements naming object kinds).
enum { OBJ_COLUMN = 6 };

struct CommentStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t object_kind;
  char *object;   // for a column: the qualified name whose last part is the column
  char *comment;  // as scanned
};

// CREATE [PUBLIC] DATABASE LINK. No location words are set.
struct CreateLinkStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  uint8_t is_public;  // PUBLIC
  char *link_type;    // FOR name, null without
  char *link;         // link name
  char *target;       // CONNECT TO text (UTF-8): database@host:port
  char *user;         // USER text as scanned
  char *password;     // IDENTIFIED BY text (UTF-8)
  char *using_str;    // USING text as scanned, null without
};

DropStmt *make_drop(int kind, char *name);
CreateLinkStmt *make_create_link(char *link_type, char *target, char *user, char *password, char *using_str);
CommentStmt *make_comment(int object_kind, char *object, char *comment);

// PARALLEL n, m: n in the low 16 bits, m in the high 16 bits. A degree that
// does not fit records a range error (the value is then 1, no parallelism).
int32_t parallel_pair(int32_t low, int32_t high, const TokLoc &loc);

// An integer's decimal text in a new string of the current context.
char *int_text(int64_t v);

// Terminator literals, decoded in place into their bytes (NUL-terminated).
// A hexadecimal text of odd length gives its first digit a byte of its own.
char *hex_terminator(char *s);
// A bit text: the first (length mod 8) bits right-aligned in the first byte,
// then 8 bits per byte. A character other than 0 or 1 records ERR_BIT_STR.
char *bit_terminator(char *s, const TokLoc &loc);

// The name repeated after END of a unit (package body, procedure, function,
// trigger) closes it when it equals the tail of the unit's name, ignoring
// ASCII case: END P and END S.P both close S.P (no name boundary is looked
// for, so END P also closes SHOP).
bool end_name_matches(const char *unit, const char *end_name);
// Records the unit's parse error `err` (with the two names) against loc when
// an END name is given and does not close the unit.
void check_end_name(const char *unit, const char *end_name, int err, const TokLoc &loc);

// A DEFAULT expression that is the NULL literal stores no expression.
Node *default_expr(Node *e);
