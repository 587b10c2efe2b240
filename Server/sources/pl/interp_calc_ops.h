// The instructions that compute and compare values on the value stack and
// branch on the outcome: opcode and handler, as lists that the opcode table
// (interp.cpp) turns into its rows and that the files of the handlers
// (interp_arith.cpp, interp_cmp.cpp) define.
//
// X(opcode, name) declares pl_op_<name>.
#pragma once

#include "frame/session_state.h"
#include "pl/interp_run.h"
#include "pl/opcodes.h"

// Arithmetic, concatenation, unary minus, the logical opcodes and the
// two-operand steps of LEAST, GREATEST and COALESCE (interp_arith.cpp).
#define PL_ARITH_OPS(X)                                                                              \
  X(PLOP_COALESCE_B, coalesce_b) X(PLOP_COALESCE_I1, coalesce_i1) X(PLOP_COALESCE_I2, coalesce_i2)    \
  X(PLOP_COALESCE_I, coalesce_i) X(PLOP_COALESCE_L, coalesce_l) X(PLOP_COALESCE_F, coalesce_f)        \
  X(PLOP_COALESCE_D, coalesce_d) X(PLOP_COALESCE_NUM, coalesce_num) X(PLOP_COALESCE_STR, coalesce_str) \
  X(PLOP_MIN_B, min_b) X(PLOP_MIN_I1, min_i1) X(PLOP_MIN_I2, min_i2) X(PLOP_MIN_I, min_i)              \
  X(PLOP_MIN_L, min_l) X(PLOP_MIN_F, min_f) X(PLOP_MIN_D, min_d) X(PLOP_MIN_NUM, min_num)              \
  X(PLOP_MIN_STR, min_str)                                                                           \
  X(PLOP_MAX_B, max_b) X(PLOP_MAX_I1, max_i1) X(PLOP_MAX_I2, max_i2) X(PLOP_MAX_I, max_i)              \
  X(PLOP_MAX_L, max_l) X(PLOP_MAX_F, max_f) X(PLOP_MAX_D, max_d) X(PLOP_MAX_NUM, max_num)              \
  X(PLOP_MAX_STR, max_str)                                                                           \
  X(PLOP_ADD_I, add_i) X(PLOP_ADD_L, add_l) X(PLOP_ADD_F, add_f) X(PLOP_ADD_D, add_d)                  \
  X(PLOP_ADD_N, add_n) X(PLOP_ADD_STR, add_str)                                                      \
  X(PLOP_SUB_I, sub_i) X(PLOP_SUB_L, sub_l) X(PLOP_SUB_F, sub_f) X(PLOP_SUB_D, sub_d)                  \
  X(PLOP_SUB_N, sub_n)                                                                               \
  X(PLOP_MUL_I, mul_i) X(PLOP_MUL_L, mul_l) X(PLOP_MUL_F, mul_f) X(PLOP_MUL_D, mul_d)                  \
  X(PLOP_MUL_N, mul_n)                                                                               \
  X(PLOP_DIV_I, div_i) X(PLOP_DIV_L, div_l) X(PLOP_DIV_F, div_f) X(PLOP_DIV_D, div_d)                  \
  X(PLOP_DIV_N, div_n) X(PLOP_MOD_I, mod_i) X(PLOP_MOD_L, mod_l)                                       \
  X(PLOP_NEG_I1, neg_i1) X(PLOP_NEG_I2, neg_i2) X(PLOP_NEG_I, neg_i) X(PLOP_NEG_L, neg_l)              \
  X(PLOP_NEG_F, neg_f) X(PLOP_NEG_D, neg_d) X(PLOP_NEG_N, neg_n)                                       \
  X(PLOP_AND, and_) X(PLOP_OR, or_) X(PLOP_NOT, not_)

// Comparisons, compare-and-jump, the conditional transfers and the loop
// counters (interp_cmp.cpp).
#define PL_CMP_OPS(X)                                                                                  \
  X(PLOP_CMPGI, cmpgi) X(PLOP_CMPGL, cmpgl) X(PLOP_CMPGF, cmpgf) X(PLOP_CMPGD, cmpgd)                   \
  X(PLOP_CMPGN, cmpgn) X(PLOP_CMPGS, cmpgs) X(PLOP_CMPGBIT, cmpgbit)                                    \
  X(PLOP_CMPLI, cmpli) X(PLOP_CMPLL, cmpll) X(PLOP_CMPLF, cmplf) X(PLOP_CMPLD, cmpld)                   \
  X(PLOP_CMPLN, cmpln) X(PLOP_CMPLS, cmpls) X(PLOP_CMPLBIT, cmplbit)                                    \
  X(PLOP_CMPEI, cmpei) X(PLOP_CMPEL, cmpel) X(PLOP_CMPEF, cmpef) X(PLOP_CMPED, cmped)                   \
  X(PLOP_CMPEN, cmpen) X(PLOP_CMPES, cmpes) X(PLOP_CMPEBIT, cmpebit)                                    \
  X(PLOP_CMPNEI, cmpnei) X(PLOP_CMPNEL, cmpnel) X(PLOP_CMPNEF, cmpnef) X(PLOP_CMPNED, cmpned)           \
  X(PLOP_CMPNEN, cmpnen) X(PLOP_CMPNES, cmpnes) X(PLOP_CMPNEBIT, cmpnebit)                              \
  X(PLOP_CMPGEI, cmpgei) X(PLOP_CMPGEL, cmpgel) X(PLOP_CMPGEF, cmpgef) X(PLOP_CMPGED, cmpged)           \
  X(PLOP_CMPGEN, cmpgen) X(PLOP_CMPGES, cmpges) X(PLOP_CMPGEBIT, cmpgebit)                              \
  X(PLOP_CMPLEI, cmplei) X(PLOP_CMPLEL, cmplel) X(PLOP_CMPLEF, cmplef) X(PLOP_CMPLED, cmpled)           \
  X(PLOP_CMPLEN, cmplen) X(PLOP_CMPLES, cmples) X(PLOP_CMPLEBIT, cmplebit)                              \
  X(PLOP_JTRUE, jtrue)                                                                                 \
  X(PLOP_CMPJGI1, cmpjgi1) X(PLOP_CMPJGI2, cmpjgi2) X(PLOP_CMPJGI, cmpjgi) X(PLOP_CMPJGL, cmpjgl)       \
  X(PLOP_CMPJGF, cmpjgf) X(PLOP_CMPJGD, cmpjgd) X(PLOP_CMPJGN, cmpjgn) X(PLOP_CMPJGS, cmpjgs)           \
  X(PLOP_CMPJGBIT, cmpjgbit) X(PLOP_CMPJGTZ, cmpjgtz) X(PLOP_CMPJGDTZ, cmpjgdtz)                        \
  X(PLOP_CMPJLI1, cmpjli1) X(PLOP_CMPJLI2, cmpjli2) X(PLOP_CMPJLI, cmpjli) X(PLOP_CMPJLL, cmpjll)       \
  X(PLOP_CMPJLF, cmpjlf) X(PLOP_CMPJLD, cmpjld) X(PLOP_CMPJLN, cmpjln) X(PLOP_CMPJLS, cmpjls)           \
  X(PLOP_CMPJLBIT, cmpjlbit) X(PLOP_CMPJLTZ, cmpjltz) X(PLOP_CMPJLDTZ, cmpjldtz)                        \
  X(PLOP_CMPJEB, cmpjeb) X(PLOP_CMPJEI1, cmpjei1) X(PLOP_CMPJEI2, cmpjei2) X(PLOP_CMPJEI, cmpjei)       \
  X(PLOP_CMPJEL, cmpjel) X(PLOP_CMPJEF, cmpjef) X(PLOP_CMPJED, cmpjed) X(PLOP_CMPJEN, cmpjen)           \
  X(PLOP_CMPJES, cmpjes) X(PLOP_CMPJEBIT, cmpjebit) X(PLOP_CMPJETZ, cmpjetz)                            \
  X(PLOP_CMPJEDTZ, cmpjedtz) X(PLOP_CMPJELOB, cmpjelob) X(PLOP_CMPJEGUID, cmpjeguid)                    \
  X(PLOP_CMPJEUDT, cmpjeudt)                                                                           \
  X(PLOP_CMPJNEB, cmpjneb) X(PLOP_CMPJNEI1, cmpjnei1) X(PLOP_CMPJNEI2, cmpjnei2)                        \
  X(PLOP_CMPJNEI, cmpjnei) X(PLOP_CMPJNEL, cmpjnel) X(PLOP_CMPJNEF, cmpjnef) X(PLOP_CMPJNED, cmpjned)   \
  X(PLOP_CMPJNEN, cmpjnen) X(PLOP_CMPJNES, cmpjnes) X(PLOP_CMPJNEBIT, cmpjnebit)                        \
  X(PLOP_CMPJNETZ, cmpjnetz) X(PLOP_CMPJNEDTZ, cmpjnedtz) X(PLOP_CMPJNELOB, cmpjnelob)                  \
  X(PLOP_CMPJNEGUID, cmpjneguid) X(PLOP_CMPJNEUDT, cmpjneudt)                                           \
  X(PLOP_CMPJGEI1, cmpjgei1) X(PLOP_CMPJGEI2, cmpjgei2) X(PLOP_CMPJGEI, cmpjgei)                        \
  X(PLOP_CMPJGEL, cmpjgel) X(PLOP_CMPJGEF, cmpjgef) X(PLOP_CMPJGED, cmpjged) X(PLOP_CMPJGEN, cmpjgen)   \
  X(PLOP_CMPJGES, cmpjges) X(PLOP_CMPJGEBIT, cmpjgebit) X(PLOP_CMPJGETZ, cmpjgetz)                      \
  X(PLOP_CMPJGEDTZ, cmpjgedtz)                                                                         \
  X(PLOP_CMPJLEI1, cmpjlei1) X(PLOP_CMPJLEI2, cmpjlei2) X(PLOP_CMPJLEI, cmpjlei)                        \
  X(PLOP_CMPJLEL, cmpjlel) X(PLOP_CMPJLEF, cmpjlef) X(PLOP_CMPJLED, cmpjled) X(PLOP_CMPJLEN, cmpjlen)   \
  X(PLOP_CMPJLES, cmpjles) X(PLOP_CMPJLEBIT, cmpjlebit) X(PLOP_CMPJLETZ, cmpjletz)                      \
  X(PLOP_CMPJLEDTZ, cmpjledtz)                                                                         \
  X(PLOP_JZ, jz) X(PLOP_IF_NULL, if_null) X(PLOP_IF_NULL_NOPOP, if_null_nopop)                          \
  X(PLOP_IF_NOTNULL, if_notnull)                                                                       \
  X(PLOP_INC_I, inc_i) X(PLOP_DEC_I, dec_i) X(PLOP_INC_L, inc_l) X(PLOP_DEC_L, dec_l)

// The opcode argument is dropped here, so X(PLOP_ADD_I, add_i) becomes PL_OP(add_i); and a row
// that pairs a name with the wrong opcode still compiles in this header. The semicolon belongs to
// the macro because the rows of the lists are separated by blanks only. The underscore in and_,
// or_ and not_ is part of the handler's name, since the bare words are operator tokens in C++.
#define PL_CALC_OP_DECL(opcode, name) PL_OP(name);
// One new row in a list yields its declaration here without further edits, but the handler still
// needs a body in the file that the list's comment names. The helper macro has to stay defined
// until both lists are expanded, because a list looks it up at the point of use; after that it is
// removed so that it doesn't leak into the including files.
PL_ARITH_OPS(PL_CALC_OP_DECL)
PL_CMP_OPS(PL_CALC_OP_DECL)
#undef PL_CALC_OP_DECL

// Contract: leaves the run at once with error number at level 3, not
// offered to the run's PL handlers: the statement covering r.ip becomes the
// error position, every slot of the entry is released and the thread record
// is restored before the raise.
template <class... A>
[[noreturn]] void pl_leave(PlRun &r, zp_err::NumOf<A...> number, A... args) {
  // Zero means that no position is set yet, and a position already recorded is kept. The lookup
  // takes r.ip itself because the instruction that fails has not advanced it; pl_seek_handler gets
  // the address after the instruction and therefore looks up p - 1.
  if (r.thd->parse_pos == 0) {
    const CodeSrcPos *row = get_pos_by_ip(r.proc, r.ip);
    // A statement can start at position 0, which parse_pos would read as unset, so that one value
    // is stored as ZP_POS_ORIGIN: a row with pos 0 gives ZP_POS_ORIGIN, a row with pos 57 gives
    // 57. An address without a row leaves parse_pos at 0.
    if (row != nullptr) r.thd->parse_pos = row->pos == 0 ? ZP_POS_ORIGIN : row->pos;
  }
  // The run's first frame sits one above entry_level, so with entry_level 2 this reads frame 3,
  // which must already have been pushed. r.base would not do, as it belongs to the innermost call
  // and would miss the slots of the outer ones. ADJ_SP moves var_base down over the arguments:
  // with top 40 and 2 arguments it becomes 38, so the arguments are released too.
  const int32_t first_base = r.frames[r.entry_level + 1].var_base;
  // The range ends before r.top, so a value that a handler has already popped with --r.top is not
  // covered and must be released by that handler before it comes here.
  pl_release_range(r, first_base, r.top);
  // CALL and PACK_CALL may have switched user_id and schema_id to the routine's owner before a
  // privilege check fails. Without this step the caller would carry on under that owner once it
  // catches the error.
  pl_restore_thread(r, first_base);
  // The arguments are used only after the slots are gone, so a pointer among them must not lead
  // into bytes held by a stack slot; the calls pass names owned by the procedure or package.
  // Handlers rely on this never returning: CALL tests p for null and then dereferences it with no
  // else branch.
  zp_raise(ZP_ERROR, number, args...);
}

// Whether the running session asks for ORACLE compatibility (an internal
// run without a session does not).
inline bool pl_oracle_mode(const PlRun &r) { return r.thd->conn != nullptr && r.thd->conn->compat_mode == 1; }
