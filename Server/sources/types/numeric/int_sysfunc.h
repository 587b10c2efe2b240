// The built-in operators and functions kept with the INTEGER and BIGINT
// modules that serve other parts of the system: the comparison operators of
// security labels, the SQL privilege checks CHECK_AUTH and IS_ROLE_MEMBER,
// RAISE_APPLICATION_ERROR, SLEEP, RAND and SRAND, POW/POWER of integers,
// GET_HASH and LAST_INSERT_ID.
//
// A security label is a BIGINT: its top 16 bits are its level (signed), its
// low 48 bits a set of compartments. x dominates y when level(x) >= level(y)
// and every compartment of y is in x.
#pragma once

#include <cstdint>

#include "types/ttype.h"

// The privilege checks belong to the users and privileges layer, which
// installs them at boot (install_int_auth_calls); until then CHECK_AUTH and
// IS_ROLE_MEMBER raise "not supported".
struct IntAuthCalls {
  bool (*check_auth)(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type, int action);
  bool (*check_any_auth)(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type);
  bool (*is_role_member)(int db, int user, int role);
  // Whether the user may ask about other principals' memberships (the
  // system itself and members of DB_ADMIN).
  bool (*is_db_admin)(int db, int user);
};
extern IntAuthCalls int_auth_calls;
// Installs the checks of the users and privileges layer (security/).
void install_int_auth_calls();

// Whether label x dominates label y.
bool label_dominates(int64_t x, int64_t y);
// Compares a with b over at most n characters, folding 'a'..'z' to upper
// case: 0 when the first n characters agree or both end together before;
// otherwise 1 or -1 at the first difference (a text that ends first is the
// smaller).
int astrnicmp(const char *a, const char *b, int n);
// The object-kind code of CHECK_AUTH's text form (len bytes at text).
int auth_obj_kind(const char *text, int len);
// What CHECK_AUTH asks when it names no single privilege: any privilege on
// the object.
constexpr int kAuthAnyPriv = -1;
// The privilege code of CHECK_AUTH's text form (first character): an action
// code of the privilege checks, or kAuthAnyPriv.
int auth_priv_code(const char *text, int len);
// The final mixing step of lookup3 on x + 0xdeadbeef, y + 0xdeadbeef and
// 0xdeadbeef.
uint32_t int_pair_hash(uint32_t x, uint32_t y);

#define ZP_INT_SYS_FUNCS(X)                                                              \
  X(label_ge) X(label_g) X(label_e) X(label_le) X(label_l) X(label_ge1) X(label_g1)      \
  X(label_e1) X(label_le1) X(label_l1) X(label_cmp) X(chk_auth) X(chk_auth1)              \
  X(check_role_member) X(raise_error) X(sys_sleep) X(rand_func) X(srand_func)           \
  X(int_power_i) X(get_hash) X(get_last_insert_id) X(get_last_insert_id_p1)

#define ZP_INT_SYS_DECL_FN(fn) void fn(SysFuncArgs *args, ZPVar *result);
ZP_INT_SYS_FUNCS(ZP_INT_SYS_DECL_FN)
#undef ZP_INT_SYS_DECL_FN
