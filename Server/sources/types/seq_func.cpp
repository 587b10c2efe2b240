// NEXTVAL and CURRVAL records; see seq_func.h.
#include "types/seq_func.h"

#include <cstring>

#include "frame/error.h"
#include "types/registry.h"
#include "types/zpvar.h"

namespace {

// Exposes a sequence's next and last values as SQL functions without depending on the code that
// manages sequences. Both call through the seq_func_calls table, whose initial entries raise an
// error until real ones replace them. The SQL functions check and read their arguments, make the
// call and write a BIGINT into the result cell.
bool seq_next_missing(int, int, int64_t &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int64_t seq_last_missing(const char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

void seq_set_i8(ZPVar *result, int64_t v) {
  // Freed before the reset, which would otherwise lose the pointer to a buffer the cell owns.
  var_free(result);
  *result = ZPVar{};
  std::memcpy(result->val.bytes, &v, 8);
  result->len = 8;
  result->flags = VAR_NOTNULL;
}

int32_t seq_arg_i4(const ZPVar *v) {
  int32_t x = 0;
  std::memcpy(&x, var_data(v), sizeof x);
  return x;
}

// NEXTVAL(database id, sequence id): NULL for NULL arguments or an unknown
// sequence.
void next_seq_val(SysFuncArgs *args, ZPVar *result) {
  int64_t v = 0;
  // The NULL tests must come first, since seq_arg_i4 reads four bytes unchecked.
  if (args->argc < 2 || var_is_null(&args->args[0]) || var_is_null(&args->args[1]) ||
      !seq_func_calls.next_val(seq_arg_i4(&args->args[0]), seq_arg_i4(&args->args[1]), v)) {
    var_free(result);
    *result = ZPVar{};
    return;
  }
  seq_set_i8(result, v);
}

// CURRVAL(name): a NULL or empty name raises 210.
void last_seq_val(SysFuncArgs *args, ZPVar *result) {
  if (args->argc < 1 || var_is_null(&args->args[0]) || args->args[0].len == 0) zp_raise(ZP_ERROR, ERR_SEQ_NAME);
  seq_set_i8(result, seq_func_calls.last_val(var_data(&args->args[0]), static_cast<int>(args->args[0].len)));
}

// Parameters are chained by pointer: NEXTVAL's row names seq_p_id1, which leads to seq_p_id2.
MthdParam seq_p_id2{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam seq_p_id1{"INTEGER", &seq_p_id2, nullptr, 0, nullptr};
MthdParam seq_p_name{"CHAR", nullptr, nullptr, 0, nullptr};

Method seq_mthds[] = {
    {"NEXTVAL", "BIGINT", 2, &seq_p_id1, next_seq_val, -1, MTHD_NO_PREEVAL | MTHD_SESSION_DEP, nullptr, 0},
    {"CURRVAL", "BIGINT", 1, &seq_p_name, last_seq_val, -1, MTHD_NO_PREEVAL | MTHD_SESSION_DEP, nullptr, 0},
};
Method *const seq_mthd_ptrs[] = {&seq_mthds[0], &seq_mthds[1]};

}  // namespace

SeqFuncCalls seq_func_calls = {seq_next_missing, seq_last_missing};

// A namespace-scope const has internal linkage by default; this declaration makes it linkable from
// other sources.
extern const RegContrib seq_reg_contrib;
const RegContrib seq_reg_contrib = {"sequence", seq_mthd_ptrs, 2, nullptr, 0, nullptr, 0};
