// The SQL functions that act on the session: typed user variables, the
// session's label, and messages to the client or the trace log; and their
// registry records. They run on the worker that executes the statement and
// reach the session through the thread record (Thd::conn), which is null
// for internal work without a client.
#include <cstring>

#include "types/string/sess_func.h"

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/registry.h"
#include "types/sess_var.h"
#include "types/string/bool_type.h"
#include "types/zpvar.h"

namespace sess_func {

SessionState *sf_sess() { return curr_thd()->conn; }

bool sf_name_ok(const ZPVar *name) { return !var_is_null(name) && name->len > 0; }

// Contract: FALSE without a session or for a NULL or empty name; otherwise
// the entry of that name (any earlier kind and value released) takes the
// setter's kind and a copy of the value in session memory, NULL included.
void sf_set(SysFuncArgs *a, ZPVar *r, char kind) {
  SessionState *sess = sf_sess();
  const ZPVar *name = &a->args[0];
  SessVar *v = sess != nullptr && sf_name_ok(name)
                   ? create_session_var(sess, var_data(name), static_cast<int>(name->len))
                   : nullptr;
  if (v == nullptr) return bool_set(r, 0);
  v->kind = kind;
  sess_var_store(sess, v, &a->args[1]);
  bool_set(r, 1);
}

// Contract: the value of the entry of that name and kind, copied into the
// result (a later store under the name cannot pull the bytes away); an
// unknown name gives '' for the text getter and NULL for the others.
void sf_get(SysFuncArgs *a, ZPVar *r, char kind) {
  const ZPVar *name = &a->args[0];
  SessVar *v = sf_name_ok(name) ? get_session_var(sf_sess(), var_data(name), static_cast<int>(name->len), kind)
                                : nullptr;
  if (v != nullptr) return var_copy(r, &v->value);
  if (kind == 'S') {
    var_set_bytes(r, "", 0);
    r->len = 0;
    r->flags |= VAR_NOTNULL;
    return;
  }
  var_set_null(r);
}

void set_svar(SysFuncArgs *a, ZPVar *r) { sf_set(a, r, 'S'); }
void set_fvar(SysFuncArgs *a, ZPVar *r) { sf_set(a, r, 'F'); }
void set_dvar(SysFuncArgs *a, ZPVar *r) { sf_set(a, r, 'R'); }
void set_ivar(SysFuncArgs *a, ZPVar *r) { sf_set(a, r, 'I'); }
void get_svar(SysFuncArgs *a, ZPVar *r) { sf_get(a, r, 'S'); }
void get_fvar(SysFuncArgs *a, ZPVar *r) { sf_get(a, r, 'F'); }
void get_dvar(SysFuncArgs *a, ZPVar *r) { sf_get(a, r, 'R'); }
void get_ivar(SysFuncArgs *a, ZPVar *r) { sf_get(a, r, 'I'); }

void clr_sess_vars(SysFuncArgs *, ZPVar *r) {
  del_all_session_var(sf_sess());
  bool_set(r, 1);
}

// MY_LABEL(policy): the session's current label; NULL for a NULL policy or
// a thread without a session or database. The policy's value is not used.
void zp_label(SysFuncArgs *a, ZPVar *r) {
  SessionState *sess = sf_sess();
  if (var_is_null(&a->args[0]) || sess == nullptr || curr_thd()->db_id <= 0) return var_set_null(r);
  const int64_t label = static_cast<int64_t>(sess->policy);
  var_set_bytes(r, &label, 8);
  r->len = 8;
  r->flags |= VAR_NOTNULL;
}

void sf_need_labels() {
  if (label_func_calls.policy_id == nullptr || label_func_calls.text_label == nullptr ||
      label_func_calls.label_text == nullptr)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// A NUL-terminated copy of a cell's bytes in the current memory context.
char *sf_text(const ZPVar *v) {
  char *p = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(v->len) + 1));
  if (v->len > 0) std::memcpy(p, var_data(v), v->len);
  p[v->len] = 0;
  return p;
}

// The label number of a text under the policy named by `policy`.
int64_t sf_label_of(int db, const ZPVar *policy, const ZPVar *text) {
  char *pname = sf_text(policy);
  char *ltext = sf_text(text);
  int64_t label = 0;
  try {
    label = label_func_calls.text_label(db, label_func_calls.policy_id(db, pname), ltext);
  } catch (...) {
    mc_free(pname);
    mc_free(ltext);
    throw;
  }
  mc_free(pname);
  mc_free(ltext);
  return label;
}

void sf_set_i8(ZPVar *r, int64_t v) {
  var_set_bytes(r, &v, 8);
  r->len = 8;
  r->flags |= VAR_NOTNULL;
}

int label_cmp_value(int64_t a, int64_t b) {
  if (a == b) return 0;
  const auto level_a = static_cast<int16_t>(static_cast<uint64_t>(a) >> 48);
  const auto level_b = static_cast<int16_t>(static_cast<uint64_t>(b) >> 48);
  if (level_a < level_b) return -1;
  constexpr uint64_t kCats = (uint64_t{1} << 48) - 1;
  const uint64_t cats_a = static_cast<uint64_t>(a) & kCats, cats_b = static_cast<uint64_t>(b) & kCats;
  return (cats_b & ~cats_a) == 0 ? 1 : -1;
}

// LABEL_FROM_CHAR(policy, text): NULL for NULL arguments or a thread
// without a database; else the label number (errors of the parser).
void label_from_char(SysFuncArgs *a, ZPVar *r) {
  const int db = curr_thd()->db_id;
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1]) || db <= 0) return var_set_null(r);
  sf_need_labels();
  sf_set_i8(r, sf_label_of(db, &a->args[0], &a->args[1]));
}

// LABEL_STR_CMP(policy, text1, text2): NULL for a NULL policy or first
// text, or without a session or database; a NULL second text is the label
// 0. 1 when the first label dominates the second, 0 equal, else -1.
void label_str_cmp(SysFuncArgs *a, ZPVar *r) {
  const int db = curr_thd()->db_id;
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1]) || sf_sess() == nullptr || db <= 0)
    return var_set_null(r);
  sf_need_labels();
  const int64_t first = sf_label_of(db, &a->args[0], &a->args[1]);
  const int64_t second = var_is_null(&a->args[2]) ? 0 : sf_label_of(db, &a->args[0], &a->args[2]);
  const int32_t v = label_cmp_value(first, second);
  var_set_bytes(r, &v, 4);
  r->len = 4;
  r->flags |= VAR_NOTNULL;
}

// Contract: without a session nothing is sent; otherwise 'M', a 4-byte
// big-endian length and the text ("NULL" for NULL), in the client's
// character set when it differs from the database's, then a flush so the
// client has it before the statement's own replies. Always TRUE.
void send_msg(SysFuncArgs *a, ZPVar *r) {
  SessionState *sess = sf_sess();
  if (sess != nullptr && sess->ops != nullptr) {
    const ZPVar *v = &a->args[0];
    const char *text = "NULL";
    int len = 4;
    char *conv = nullptr;
    if (!var_is_null(v)) {
      text = var_data(v);
      len = static_cast<int>(v->len);
      if (sess->db_charset != nullptr && sess->sess_cset != nullptr && sess->db_charset != sess->sess_cset &&
          len > 0) {
        conv = strconv(curr_mem(), sess->db_charset, sess->sess_cset, text, len, &len);
        text = conv;
      }
    }
    const uint8_t head[5] = {'M', static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                             static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    dbc_send(sess, head, 5);
    if (len > 0) dbc_send(sess, text, len);
    mc_free(conv);
    dbc_flush(sess);
  }
  bool_set(r, 1);
}

// WRITE_MSG(text): one "PROC_WRITE" row of the trace log with the text in
// UTF-8 ("NULL" for NULL). Always TRUE.
void write_msg(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *v = &a->args[0];
  if (var_is_null(v)) {
    reg_sys_trace("PROC_WRITE", "%s", "NULL");
  } else {
    SessionState *sess = sf_sess();
    const CharSet *from = sess != nullptr && sess->sess_cset != nullptr ? sess->sess_cset : &zp_charset_utf8_general_ci;
    int n = 0;
    char *text = strconv(curr_mem(), from, &zp_charset_utf8_general_ci, var_data(v), static_cast<int>(v->len), &n);
    reg_sys_trace("PROC_WRITE", "%s", text);
    mc_free(text);
  }
  bool_set(r, 1);
}

// LABEL_TO_CHAR(policy, label): NULL for NULL arguments, a thread without a
// database or a level the policy does not have; else the label's text.
void label_to_str(SysFuncArgs *a, ZPVar *r) {
  const int db = curr_thd()->db_id;
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1]) || db <= 0) return var_set_null(r);
  sf_need_labels();
  int64_t label = 0;
  std::memcpy(&label, var_data(&a->args[1]), a->args[1].len < 8 ? a->args[1].len : 8);
  char *pname = sf_text(&a->args[0]);
  const int pid = label_func_calls.policy_id(db, pname);
  mc_free(pname);
  char *text = label_func_calls.label_text(db, pid, label);
  if (text == nullptr) return var_set_null(r);
  const auto n = static_cast<uint32_t>(std::strlen(text));
  var_set_bytes(r, text, n);
  r->len = n;
  r->flags |= VAR_NOTNULL;
  mc_free(text);
}

}  // namespace sess_func

LabelFuncCalls label_func_calls = {nullptr, nullptr, nullptr};

namespace {

using namespace sess_func;

MthdParam sf_p_name{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam sf_p_sval{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam sf_p_fval{"FLOAT", nullptr, nullptr, 0, nullptr};
MthdParam sf_p_dval{"DOUBLE", nullptr, nullptr, 0, nullptr};
MthdParam sf_p_ival{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam sf_p_set_s{"CHAR", &sf_p_sval, nullptr, 0, nullptr};
MthdParam sf_p_set_f{"CHAR", &sf_p_fval, nullptr, 0, nullptr};
MthdParam sf_p_set_d{"CHAR", &sf_p_dval, nullptr, 0, nullptr};
MthdParam sf_p_set_i{"CHAR", &sf_p_ival, nullptr, 0, nullptr};
MthdParam sf_p_lbl_text2{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam sf_p_lbl_text1{"CHAR", &sf_p_lbl_text2, nullptr, 0, nullptr};
MthdParam sf_p_pol_text{"CHAR", &sf_p_lbl_text2, nullptr, 0, nullptr};
MthdParam sf_p_pol_2text{"CHAR", &sf_p_lbl_text1, nullptr, 0, nullptr};
MthdParam sf_p_lbl_num{"BIGINT", nullptr, nullptr, 0, nullptr};
MthdParam sf_p_pol_num{"CHAR", &sf_p_lbl_num, nullptr, 0, nullptr};

// Every one of these reads or changes the session, so none is evaluated
// ahead of execution (constant folding, EXPLAIN, prepare).
constexpr int32_t kSessOpts = MTHD_NO_PREEVAL | MTHD_SESSION_DEP;
#define SF_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, -1, kSessOpts, nullptr, 0}
Method sess_mthds[] = {
    SF_FN("SET_SVAR", "BOOLEAN", 2, &sf_p_set_s, set_svar),
    SF_FN("SET_FVAR", "BOOLEAN", 2, &sf_p_set_f, set_fvar),
    SF_FN("SET_DVAR", "BOOLEAN", 2, &sf_p_set_d, set_dvar),
    SF_FN("SET_IVAR", "BOOLEAN", 2, &sf_p_set_i, set_ivar),
    SF_FN("GET_SVAR", "CHAR", 1, &sf_p_name, get_svar),
    SF_FN("GET_FVAR", "FLOAT", 1, &sf_p_name, get_fvar),
    SF_FN("GET_DVAR", "DOUBLE", 1, &sf_p_name, get_dvar),
    SF_FN("GET_IVAR", "INTEGER", 1, &sf_p_name, get_ivar),
    SF_FN("CLR_VARS", "BOOLEAN", 0, nullptr, clr_sess_vars),
    SF_FN("LABEL_FROM_CHAR", "BIGINT", 2, &sf_p_pol_text, label_from_char),
    SF_FN("MY_LABEL", "BIGINT", 1, &sf_p_name, zp_label),
    SF_FN("LABEL_STR_CMP", "INTEGER", 3, &sf_p_pol_2text, label_str_cmp),
    SF_FN("LABEL_TO_CHAR", "CHAR", 2, &sf_p_pol_num, label_to_str),
    SF_FN("SEND_MSG", "BOOLEAN", 1, &sf_p_name, send_msg),
    SF_FN("WRITE_MSG", "BOOLEAN", 1, &sf_p_name, write_msg),
};
#undef SF_FN
Method *const sess_mthd_ptrs[] = {&sess_mthds[0],  &sess_mthds[1],  &sess_mthds[2],  &sess_mthds[3],
                                  &sess_mthds[4],  &sess_mthds[5],  &sess_mthds[6],  &sess_mthds[7],
                                  &sess_mthds[8],  &sess_mthds[9],  &sess_mthds[10], &sess_mthds[11],
                                  &sess_mthds[12], &sess_mthds[13], &sess_mthds[14]};

}  // namespace

extern const RegContrib sess_func_reg_contrib;
const RegContrib sess_func_reg_contrib = {"session", sess_mthd_ptrs, 15, nullptr, 0, nullptr, 0};
