// The analysis entry points beside the parser's: a text taken to its plan
// in one go, a stored type text taken to its resolved type name, and the
// record of the objects a prepared statement depends on. (A request or a
// stored text becomes its statement list through parser/parse.h.)
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct DMLNode;
struct MemCtx;
struct Typenam;

// Parses, analyses (PrepareType 1) and plans the first statement of text in
// a private arena; the plan lives in plan_ctx. Null for a statement that is
// not DML, for a query whose plan must wait for its run-time values (unless
// plan_always), and for a user error (level 3 or lower), which stays in the
// thread's error slot; a higher level is thrown on. The caller's memory
// context, statement text and parse errors are back in place either way.
DMLNode *parse_and_plan(MemCtx *plan_ctx, char *text, bool plan_always, bool lexer_flag);

// The type name of a type text stored in the catalog, resolved in the
// session's database ("ARRAY" without parsing). 70 with the text when the
// text is no type name or names no type.
Typenam *parse_type_define(const char *text);

// Records that the statement of q depends on object obj_id of database
// db_id (a table when is_table); nothing when q's PrepareType is 0. The
// list lives on q's parent when q has one; each object is recorded once.
void parse_collect_prepare_dep_obj(Query *q, int db_id, int obj_id, bool is_table);

// The key of a dependency entry: database id in the upper 32 bits, object
// id in the lower ones, bit 60 for a table.
inline int64_t dep_obj_key(int db_id, int obj_id, bool is_table) {
  uint64_t k = static_cast<uint64_t>(static_cast<uint32_t>(db_id)) << 32 | static_cast<uint32_t>(obj_id);
  if (is_table) k |= 1ull << 60;
  return static_cast<int64_t>(k);
}
