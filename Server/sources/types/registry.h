// The registries of built-in functions, operators and aggregates. Each type
// module contributes static tables of records; the registries collect them at
// boot, order and number them, and index them for lookups by name.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "types/ttype.h"

// ---- functions ----------------------------------------------------------------

// One parameter of a built-in function, chained in parameter order. `type` is
// resolved from the name at boot.
struct MthdParam {
  const char *type_name;
  const MthdParam *next;
  const char *def_value;
  uint8_t def_is_null;
  mutable TType *type;
};

// One result column of a table function.
struct MthdCol {
  const char *type_name;
  const MthdCol *next;
  const char *col_name;
};

enum {
  MTHD_SESSION_DEP = 0x01,
  MTHD_OPT_02 = 0x02,
  MTHD_OPT_04 = 0x04,
  MTHD_SELECTIVITY = 0x08,
  MTHD_NO_PREEVAL = 0x10,
  MTHD_DEFAULTS = 0x20,  // trailing parameters may be left out
  // With MTHD_SESSION_DEP: a fact of the session that stays the same for the
  // whole statement (the statement clock, the user, the schema), so a
  // parallel plan's workers may take the value the query's thread computes.
  MTHD_STMT_CONST = 0x40,
};

struct Method {
  const char *name;
  const char *ret_type;
  int32_t param_num;  // -1: any number of arguments
  const MthdParam *params;
  SysFuncFn func;
  int32_t id;
  int32_t options;
  const MthdCol *cols;
  int32_t col_num;
};

// The full counts. The operators count the eight ?|, ?- and ?|| records of
// POINT, LINE and LSEG, which the parser cannot reach yet (it takes ? for a
// parameter marker) but which the geometric modules register, and JSON's
// six comparison operators; the methods count JSON's containment and
// modification functions, the ten XML functions and FLUSH_MODIFY_LOG.
enum { BUILDIN_MTHD_NUM = 1090, BUILDIN_OP_NUM = 567, BUILDIN_AGGR_MAX = 256 };

extern Method **buildin_mthds;
extern int buildin_mthd_num;

void init_buildin_mthds();
// Order, number and index a given table (the boot path passes the records of
// every type module).
void mthd_registry_build(Method **tab, int n);
Method *get_method(int id);
Method *get_method(const char *name, TType *const *args, int nargs, bool quiet);

struct MethodRow {
  const char *name;
  const char *ret_type;
  int32_t param_num;
  const char *params;  // type names joined with commas (in the caller's context)
  bool is_sys;
  int32_t options;
};
void sys_methods_rows_maker(MemCtx *ctx, XVector<MethodRow> &rows);

// ---- operators ----------------------------------------------------------------

struct Operator {
  const char *symbol;
  const char *ltype_name;  // empty for a prefix operator
  const char *rtype_name;
  const char *ret_type_name;
  TType *ltype, *rtype, *ret_type;
  Operator *commutator;
  Operator *negator;
  SysFuncFn func;
  int32_t geo_kind;
  int32_t id;
};

extern Operator **buildin_ops;
extern int buildin_op_num;

void init_buildin_ops();
void op_registry_build(Operator **tab, int n);
Operator *get_operator(int id);
Operator *get_operator(const char *symbol, TType *left, TType *right);
char TypeCategory(int32_t id);
bool IsPreferredType(char category, int32_t id);

struct OperatorRow {
  const char *name;
  const char *ret_type;
  const char *l_type;
  const char *r_type;
  bool is_sys;
};
void sys_operators_rows_maker(XVector<OperatorRow> &rows);

// ---- aggregates ---------------------------------------------------------------

struct Aggre {
  const char *name;
  const char *arg_type;
  const char *ret_type;
  void (*init)(void *state);
  void (*accum)(void *state, ZPVar *value);
  void (*final)(void *state);
  void (*to_value)(void *state, ZPVar *value);
  void (*merge)(void *state, void *other);
  void (*result)(void *state, ZPVar *result);
  int32_t state_size;
  int32_t kind;  // 1 MEDIAN, 2 LISTAGG, 3 GROUP_CONCAT
  int32_t flags;
  const MthdParam *extra_params;
  int32_t extra_param_num;
  int32_t id;
};

extern Aggre **buildin_aggrs;
extern int buildin_aggr_num;

void init_buildin_aggrs();
void aggr_registry_build(Aggre **tab, int n);
Aggre *get_aggregate(const char *name, TType *arg_type);

// ---- contributions of the type modules ---------------------------------------

// The records one type module contributes, in its own source order.
struct RegContrib {
  const char *module;
  Method *const *mthds;
  int mthd_num;
  Operator *const *ops;
  int op_num;
  Aggre *const *aggrs;
  int aggr_num;
};
// The modules' contributions in registry order (types/reg_modules.cpp).
extern const RegContrib *const reg_contribs[];
extern const int reg_contrib_num;

// Name comparison of the registries: ASCII letters folded to upper case,
// bytes compared as signed values; the plain form without folding.
int reg_strcmp(const char *a, const char *b, bool fold);

// User-defined operators of object and collection operands (the user-defined
// type layer).
Operator *get_udt_operator(const char *symbol, TType *left, TType *right);
