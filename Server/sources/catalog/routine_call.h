// The calls the routine catalog, the SQL analysis and the executor make into
// the PL compiler and interpreter, and the formal-parameter record a stored
// routine is called by. The PL layer sits above these callers, so it
// installs the calls at start-up (`install_pl_call_hooks`, pl/pl_call.h);
// until then each raises "not supported" (245).
//
// A compiled routine (`Procedure`) is opaque below the PL layer; what a
// caller needs to bind a call (its formal parameters, its return type and
// whether it may run) is read through the calls below.
#pragma once

#include <cstdint>

struct List;
struct MemCtx;
struct Node;
struct ProcDef;
struct Procedure;
struct TType;
struct ZPVar;

// Parameter modes of FParam::mode: the value 2 bit marks OUT and IN OUT.
enum : int32_t { FPARAM_IN = 1, FPARAM_OUT = 2, FPARAM_INOUT = 3 };

// One analysed formal parameter of a routine. A stored routine keeps its
// parameters as a List of these, in declaration order, in its own context.
struct FParam {
  char *name;
  TType *type;          // the resolved type
  Node *default_value;  // the default's parse tree, or null
  int32_t len;          // length or precision word of the declared type, -1 free
  int32_t mode;         // FPARAM_*
  uint8_t flag1;
  uint8_t flag2;
};

// Who a stored routine belongs to, as the catalog knows it when it compiles
// the routine's definition.
struct RoutineOwner {
  int32_t id;         // object id
  int32_t db_id;
  int32_t schema_id;
  int32_t owner_id;
  const char *name;   // stored name (copied)
};

struct PlCallHooks {
  // Contract: compiles a parsed CREATE PROCEDURE / FUNCTION definition
  // (src: its text, for messages) into a new routine that owns every buffer
  // in a memory context of its own, a child of parent. A definition that
  // fails to compile raises 597 with the recorded errors left in the
  // thread's parse-error list; nothing is kept.
  Procedure *(*compile)(ProcDef *def, const char *src, const RoutineOwner *owner, MemCtx *parent);
  // Contract: runs the routine once on the calling thread. args holds one
  // cell per formal parameter in declaration order: IN values are read,
  // OUT and IN OUT cells are written back when the routine returns (an OUT
  // cell reads as NULL inside the routine). result (may be null) receives
  // a function's value (NULL for a procedure), its bytes in the current
  // context. mode is call_user_func's (0: the routine's own rights rule).
  // Errors are raised; the thread's user and schema are the caller's again.
  void (*run)(Procedure *p, ZPVar *args, int nargs, ZPVar *result, int mode);
  // Frees the routine and its memory context (null: nothing).
  void (*free)(Procedure *p);
  // The formal parameters (List of FParam), the return type and length
  // word (null type for a procedure), and whether the routine may run.
  List *(*params)(const Procedure *p);
  TType *(*return_type)(const Procedure *p, int32_t *len);
  bool (*valid)(const Procedure *p);
  // Marks the routine not callable: a call that still holds its pointer
  // meets 794 instead of running it.
  void (*invalidate)(Procedure *p);
  // The routine's dependency items (AuthChk trees of catalog/analysis_iface.h),
  // which CREATE registers as its dependencies.
  List *(*depends)(const Procedure *p);
};

// The installed calls; every member raises 245 until the PL layer installs
// its own.
extern PlCallHooks pl_call_hooks;
