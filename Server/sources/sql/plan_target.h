// Output targets: the description of every result column a statement
// returns (names, type, modifier, attribute flags), with the Eval that
// computes it and the type's output operation when the plan is built.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct MemCtx;

// One visible output column. All strings are copies in the array's memory
// context; an absent name is null with length 0.
struct Target {
  char *schema_name;  // only for a column reference when the client asks for schema names
  int16_t schema_len;
  char *table_name;   // the table name recorded in a column reference
  int16_t table_len;
  char *col_name;     // the output name
  int16_t col_len;
  char *alias;        // a column reference's alias from the select list
  int16_t alias_len;
  char *joined_name;  // "S.T.C%A" from the names present
  int32_t type_id;
  int32_t typmod;     // -1 when none
  int32_t flags;      // TGT_F_* and the expression's own flag word
  Eval *value;        // plan_targets only
  TypeOutputFn output;  // plan_targets only
  // A value of a user-defined type (plan_targets only): its type, and the
  // value in the form it is read (a stored flat form as it is), which the
  // client output writes without rebuilding it; value gives it rebuilt.
  TType *udt;
  Eval *flat_value;
};

// Attribute bits of a base-table column target.
enum : int32_t {
  TGT_F_STORED = 0x001,
  TGT_F_NOT_NULL = 0x002,
  TGT_F_PKEY = 0x004,
  TGT_F_SERIAL = 0x008,
  TGT_F_TIMESTAMP = 0x010,
  TGT_F_LOB = 0x020,
  TGT_F_ROWID = 0x040 | 0x080,
  TGT_F_VARYING = 0x400,
};

// The targets of a query's target list, planned in ctx after the operator
// tree: one record per visible target and a zero-filled one after them;
// count gets the number filled. 90 for a null entry, 1122 for an expression
// without result type.
Target *plan_targets(MemCtx *ctx, List *targets, int *count);
// The same descriptions without Evals and output operations (describing a
// prepared statement before it is planned); 1122 as above.
Target *get_target_out_infos(MemCtx *ctx, List *targets, int *count);

// The three steps both use: the names of e (the counter numbers the unnamed
// ones, EXPR1, EXPR2, ...), the copies and the joined name, and the type,
// modifier and flags.
void build_target_name(MemCtx *ctx, Expr *e, Target &t, int &counter);
void fill_target_info(MemCtx *ctx, Target *t, const char *schema, const char *table, const char *column,
                      const char *alias);
void build_target_other_info(Expr *e, Target &t);
