// The built-in job routines: thin adapters from the argument block to the
// job operations, with the session's database and every text converted to
// UTF-8.
#include "services/job/job_bldin.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "pl/bldin_funcs.h"
#include "services/job/job_catalog.h"
#include "services/job/job_queue.h"
#include "sql/ddl_drop_iface.h"
#include "services/job/job_next_run.h"
#include "services/job/job_ops.h"
#include "services/job/job_run.h"
#include "types/zpvar.h"

namespace {

bool null_arg(SysFuncArgs *a, int i) { return i >= a->argc || var_is_null(&a->args[i]); }

// A text argument in UTF-8 (NUL-terminated, current context); "" for NULL.
char *utf8_arg(SysFuncArgs *a, int i) {
  if (null_arg(a, i)) return mc_strdup(curr_mem(), "");
  const ZPVar *v = &a->args[i];
  Thd *t = curr_thd();
  const CharSet *cs = t->sess_cset ? t->sess_cset : &zp_charset_utf8_general_ci;
  char *copy = static_cast<char *>(mc_alloc0(curr_mem(), v->len + 2));
  std::memcpy(copy, var_data(v), v->len);
  if (cs == &zp_charset_utf8_general_ci) return copy;
  char *out = strconv(curr_mem(), cs, &zp_charset_utf8_general_ci, copy, static_cast<int>(v->len), nullptr);
  mc_free(copy);
  return out;
}
int32_t i4_arg(SysFuncArgs *a, int i) { return null_arg(a, i) ? 0 : static_cast<int32_t>(a->args[i].val.i8); }
int64_t i8_arg(SysFuncArgs *a, int i) { return null_arg(a, i) ? 0 : a->args[i].val.i8; }
bool bool_arg(SysFuncArgs *a, int i) { return !null_arg(a, i) && static_cast<int8_t>(a->args[i].val.bytes[0]) > 0; }
int db() { return curr_thd()->db_id; }

void set_datetime(ZPVar *r, int64_t us) {
  if (us == JOB_NEVER) {
    r->flags = static_cast<uint8_t>(r->flags & ~(VAR_NOTNULL | VAR_BYPTR));
    r->len = 0;
    r->val.i8 = 0;
    return;
  }
  r->val.i8 = us;
  r->len = 8;
  r->flags = static_cast<uint8_t>((r->flags & ~VAR_BYPTR) | VAR_NOTNULL);
}

void create_job_fn(SysFuncArgs *a, ZPVar *) {
  if (null_arg(a, 0) || a->args[0].len == 0 || null_arg(a, 1) || a->args[1].len == 0)
    zp_raise(ZP_ERROR, ERR_JOB_CREATE_ARGS);
  char *name = utf8_arg(a, 0);
  if (std::strlen(name) > 127) zp_raise(ZP_ERROR, ERR_IDENT_TOO_LONG, 128);
  int64_t end;
  if (!null_arg(a, 6)) {
    end = i8_arg(a, 6);
  } else {
    if (null_arg(a, 4)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
    end = JOB_END_OF_TIME;
  }
  create_job(name, utf8_arg(a, 1), utf8_arg(a, 2), i4_arg(a, 3), i8_arg(a, 4), end, utf8_arg(a, 5), bool_arg(a, 8),
             bool_arg(a, 9), utf8_arg(a, 10));
}

template <int Type>
void set_attr_fn(SysFuncArgs *a, ZPVar *) {
  if (null_arg(a, 0) || null_arg(a, 1) || null_arg(a, 2)) return;
  ZPVar *v = &a->args[2];
  ZPVar conv{};
  if (Type == 30) {
    // The text value in UTF-8.
    char *s = utf8_arg(a, 2);
    var_set_bytes(&conv, s, static_cast<uint32_t>(std::strlen(s)));
    conv.flags |= VAR_NOTNULL;
    v = &conv;
  }
  set_job_attr(db(), utf8_arg(a, 0), utf8_arg(a, 1), Type, v);
  if (v == &conv) var_free(&conv);
}

template <int Type>
ZPVar *value_arg(SysFuncArgs *a, ZPVar *conv) {
  if (Type != 30 || null_arg(a, 2)) return &a->args[2];
  char *s = utf8_arg(a, 2);
  var_set_bytes(conv, s, static_cast<uint32_t>(std::strlen(s)));
  conv->flags |= VAR_NOTNULL;
  return conv;
}

template <int Type>
void arg_by_ord_fn(SysFuncArgs *a, ZPVar *) {
  if (null_arg(a, 0) || null_arg(a, 1)) return;
  ZPVar conv{};
  set_job_param_by_ord(db(), utf8_arg(a, 0), i4_arg(a, 1), Type, value_arg<Type>(a, &conv));
  var_free(&conv);
}

template <int Type>
void arg_by_name_fn(SysFuncArgs *a, ZPVar *) {
  if (null_arg(a, 0) || null_arg(a, 1)) return;
  ZPVar conv{};
  set_job_param_by_name(db(), utf8_arg(a, 0), utf8_arg(a, 1), Type, value_arg<Type>(a, &conv));
  var_free(&conv);
}

void run_job_fn(SysFuncArgs *a, ZPVar *) {
  if (null_arg(a, 0) || null_arg(a, 1)) return;
  run_job(db(), utf8_arg(a, 0), bool_arg(a, 1));
}
void enable_job_fn(SysFuncArgs *a, ZPVar *) {
  if (!null_arg(a, 0)) set_job_enable(db(), utf8_arg(a, 0), true);
}
void disable_job_fn(SysFuncArgs *a, ZPVar *) {
  if (!null_arg(a, 0)) set_job_enable(db(), utf8_arg(a, 0), false);
}
void drop_job_fn(SysFuncArgs *a, ZPVar *) {
  if (!null_arg(a, 0)) drop_job(db(), utf8_arg(a, 0));
}
void next_runtime_fn(SysFuncArgs *a, ZPVar *r) {
  if (null_arg(a, 0) || null_arg(a, 1)) return set_datetime(r, JOB_NEVER);
  set_datetime(r, get_next_schd_time(utf8_arg(a, 0), i8_arg(a, 1)));
}
void job_next_runtime_fn(SysFuncArgs *a, ZPVar *r) {
  if (null_arg(a, 0) || null_arg(a, 1)) return set_datetime(r, JOB_NEVER);
  set_datetime(r, get_job_next_schd_time(utf8_arg(a, 0), i8_arg(a, 1)));
}

struct JobBldinRow {
  const char *name;
  SysFuncFn fn;
};
#define JOB_ARG_ROWS(K, T) {"BLDIN_SET_JOB_" #K "_ARG_BY_ORD", arg_by_ord_fn<T>}, {"BLDIN_SET_JOB_" #K "_ARG_BY_NAME", arg_by_name_fn<T>}
const JobBldinRow kRows[] = {
    {"BLDIN_CREATE_JOB", create_job_fn},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", set_attr_fn<30>},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", set_attr_fn<5>},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", set_attr_fn<13>},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", set_attr_fn<2>},
    JOB_ARG_ROWS(STR, 30),
    JOB_ARG_ROWS(I1, 3),
    JOB_ARG_ROWS(I2, 4),
    JOB_ARG_ROWS(I4, 5),
    JOB_ARG_ROWS(I8, 6),
    JOB_ARG_ROWS(R4, 8),
    JOB_ARG_ROWS(R8, 9),
    JOB_ARG_ROWS(NUM, 7),
    JOB_ARG_ROWS(BOOL, 2),
    JOB_ARG_ROWS(TIME, 11),
    JOB_ARG_ROWS(DATE, 10),
    JOB_ARG_ROWS(DT, 13),
    {"BLDIN_RUN_JOB", run_job_fn},
    {"BLDIN_GET_NEXT_RUNTIME", next_runtime_fn},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", job_next_runtime_fn},
    {"BLDIN_ENABLE_JOB", enable_job_fn},
    {"BLDIN_DISABLE_JOB", disable_job_fn},
    {"BLDIN_DROP_JOB", drop_job_fn},
};
#undef JOB_ARG_ROWS

}  // namespace

void init_job_services() {
  init_job_scheduler();
  init_job_catalog();
  set_all_job_disable_fn = job_disable_all;
  for (const JobBldinRow &r : kRows)
    for (int i = 0; i < BLDIN_JOB_FN_NUM; i++)
      if (std::strcmp(bldin_job_names[i], r.name) == 0) bldin_job_fns[i] = r.fn;
}

