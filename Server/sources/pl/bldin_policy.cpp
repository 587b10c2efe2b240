// The policy package's handlers (see bldin_policy.h).
#include "pl/bldin_policy.h"

#include "catalog/vpd.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "pl/bldin_args.h"

namespace {

// The first n arguments as UTF-8 texts; 1179 when one is NULL or empty.
void texts_arg(SysFuncArgs *a, int n, char **out) {
  for (int i = 0; i < n; i++)
    if (bldin_null(a, i) || bldin_len(a, i) == 0) zp_raise(ZP_ERROR, ERR_ROUTINE_ARGS_NULL);
  for (int i = 0; i < n; i++) out[i] = bldin_utf8_arg(a, i);
}

// Contract: the session's user must own the table or be user 1 (168).
void need_table_owner(const char *schema, const char *name) {
  int owner = 0;
  vpd_table_of(curr_thd()->db_id, schema, name, &owner);
  const int user = bldin_session_user();
  if (user != 1 && user != owner) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

}  // namespace

// Contract (object schema, object name, policy name, function schema,
// function, statement types, check option, enable): the six texts given
// and not empty (1179), converted from the session character set; the
// table's owner or user 1 (168); then the catalog registers the policy.
void bldin_add_policy(SysFuncArgs *a, ZPVar *r) {
  char *t[6];
  texts_arg(a, 6, t);
  need_table_owner(t[0], t[1]);
  const bool check = a->argc > 6 && !bldin_null(a, 6) && bldin_bool(a, 6);
  const bool enable = a->argc <= 7 || bldin_null(a, 7) || bldin_bool(a, 7);
  cata_cre_vpd_policy(t[2], t[0], t[1], t[3], t[4], t[5], check, enable);
  bldin_out_bool(r, true);
}

void bldin_drop_policy(SysFuncArgs *a, ZPVar *r) {
  char *t[3];
  texts_arg(a, 3, t);
  need_table_owner(t[0], t[1]);
  drop_vpd_policy_by_name(curr_thd()->db_id, t[0], t[1], t[2]);
  bldin_out_bool(r, true);
}

void bldin_enable_policy(SysFuncArgs *, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
