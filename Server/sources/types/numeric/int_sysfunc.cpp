// Label operators, privilege checks, RAISE_APPLICATION_ERROR, SLEEP, RAND,
// SRAND, POW/POWER of integers, GET_HASH and LAST_INSERT_ID; see
// int_sysfunc.h.
#include "types/numeric/int_sysfunc.h"

#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/numeric/double.h"
#include "types/numeric/int_type.h"
#include "types/zpvar.h"

namespace isf {

bool auth_missing(int, int, int, int, int, int8_t, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
bool any_auth_missing(int, int, int, int, int, int8_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
bool member_missing(int, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
bool admin_missing(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

constexpr int kErrBadSleep = 1222;  // time limit outside [0, 10s]
constexpr uint64_t kCompartments = 0x0000FFFFFFFFFFFFull;

int64_t arg_i8(SysFuncArgs *a, int i) { return ix_get(&a->args[i], 8); }
int32_t arg_i4(SysFuncArgs *a, int i) { return static_cast<int32_t>(ix_get(&a->args[i], 4)); }

int16_t level_of(int64_t x) { return static_cast<int16_t>(static_cast<uint64_t>(x) >> 48); }

// The label relations: 0 >=, 1 >, 2 =, 3 <=, 4 <.
bool label_rel(int rel, int64_t x, int64_t y) {
  switch (rel) {
    case 0: return label_dominates(x, y);
    case 1: return x != y && label_dominates(x, y);
    case 2: return x == y;
    case 3: return label_dominates(y, x);
    default: return x != y && label_dominates(y, x);
  }
}

// The label operators give an 8-byte BIGINT 1 or 0, as their result type
// says; the raising forms give 1 or raise 348.
void label_op(SysFuncArgs *a, ZPVar *r, int rel, bool raising) {
  if (ix_any_null(a, 2, r)) return;
  const bool holds = label_rel(rel, arg_i8(a, 0), arg_i8(a, 1));
  if (raising && !holds) zp_raise(ZP_ERROR, ERR_MAC);
  ix_set_int(r, holds ? 1 : 0, 8);
}

// The session's database and user, from the calling thread.
Thd *caller() {
  Thd *t = curr_thd();
  if (!t) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return t;
}

void run_auth_check(SysFuncArgs *a, ZPVar *r, int kind, int priv) {
  Thd *t = caller();
  const int obj = arg_i4(a, 0), schema = arg_i4(a, 1), owner = arg_i4(a, 2);
  const int8_t k = static_cast<int8_t>(kind);
  const bool ok = priv != kAuthAnyPriv ? int_auth_calls.check_auth(t->db_id, t->user_id, obj, schema, owner, k, priv)
                                       : int_auth_calls.check_any_auth(t->db_id, t->user_id, obj, schema, owner, k);
  ix_set_bool(r, ok);
}

void set_double(ZPVar *r, double d) {
  ix_set_int(r, 0, 8);
  r->val.f8 = d;
}

// The session's generator, seeded from the clock and the thread on first use.
uint64_t *session_rand(SessionState *s) {
  if (!s->rand_seeded) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const uint64_t us = static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
    const uint64_t tid = static_cast<uint64_t>(static_cast<uint32_t>(curr_thd()->tid));
    fp_rand_seed(s->rand_state, us ^ (tid << 32));
    s->rand_seeded = 1;
  }
  return s->rand_state;
}

SessionState *session() {
  Thd *t = curr_thd();
  return t ? t->conn : nullptr;
}

}  // namespace isf

IntAuthCalls int_auth_calls = {isf::auth_missing, isf::any_auth_missing, isf::member_missing, isf::admin_missing};

bool label_dominates(int64_t x, int64_t y) {
  const uint64_t cx = static_cast<uint64_t>(x) & isf::kCompartments;
  const uint64_t cy = static_cast<uint64_t>(y) & isf::kCompartments;
  return isf::level_of(x) >= isf::level_of(y) && (cy & ~cx) == 0;
}

int astrnicmp(const char *a, const char *b, int n) {
  for (int i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 32);
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 32);
    if (ca != cb) return ca > cb ? 1 : -1;
    if (ca == 0) return 0;
  }
  return 0;
}

// Contract: the first keyword of the list of which the text is a prefix
// (case folded over the text's length; an empty text matches the first);
// 0 when none.
int auth_obj_kind(const char *text, int len) {
  static const struct {
    const char *word;
    int code;
  } kKinds[] = {{"TAB", 5},    {"VIEW", 9},   {"PROC", 7},  {"PACK", 18},   {"SEQ", 8},
                {"UDT", 19},   {"DB", 1},     {"SCHEMA", 4}, {"SPACE", 2},  {"TRIG", 11},
                {"DBLINK", 12}, {"REPLICATION", 13}, {"JOB", 22}};
  char buf[16];
  if (len < 0 || len >= static_cast<int>(sizeof buf)) return 0;  // longer than every keyword
  std::memcpy(buf, text, static_cast<size_t>(len));
  buf[len] = 0;
  for (const auto &k : kKinds)
    if (len <= static_cast<int>(std::strlen(k.word)) && astrnicmp(buf, k.word, len) == 0) return k.code;
  return 0;
}

// Contract: the action code of the privilege named by the text's first
// character; the DML names ask for their own rights ('select' SELECT 0,
// 'insert' INSERT 1, 'update' and 'W' UPDATE 2, 'delete' DELETE 3);
// kAuthAnyPriv (any privilege on the object) for an empty text or any
// character not listed.
int auth_priv_code(const char *text, int len) {
  switch (len > 0 ? text[0] : 0) {
    case 'A': case 'a': return 46;
    case 'C': case 'c': return 10;
    case 'D': case 'd': return 3;
    case 'F': case 'f': return 4;
    case 'G': case 'g': return 38;
    case 'I': case 'i': return 1;
    case 'S': case 's': return 0;
    case 'U': case 'u': return 2;
    case 'W': case 'w': return 2;
    case 'X': case 'x': return 4;
    default: return kAuthAnyPriv;
  }
}

uint32_t int_pair_hash(uint32_t x, uint32_t y) { return hash_uint32_pair(x, y); }

void label_ge(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 0, false); }
void label_g(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 1, false); }
void label_e(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 2, false); }
void label_le(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 3, false); }
void label_l(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 4, false); }
void label_ge1(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 0, true); }
void label_g1(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 1, true); }
void label_e1(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 2, true); }
void label_le1(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 3, true); }
void label_l1(SysFuncArgs *a, ZPVar *r) { isf::label_op(a, r, 4, true); }

// 0 when equal, 1 when x dominates y, -1 otherwise (also when neither
// dominates the other).
void label_cmp(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  const int64_t x = isf::arg_i8(a, 0), y = isf::arg_i8(a, 1);
  ix_set_int(r, x == y ? 0 : (label_dominates(x, y) ? 1 : -1), 4);
}

// CHECK_AUTH(object, schema, owner, kind text, privilege text).
void chk_auth(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 5, r)) return;
  const ZPVar *kind = &a->args[3], *priv = &a->args[4];
  isf::run_auth_check(a, r, auth_obj_kind(var_data(kind), static_cast<int>(kind->len)),
                      auth_priv_code(var_data(priv), static_cast<int>(priv->len)));
}

// CHECK_AUTH(object, schema, owner, kind code, privilege code): privilege
// code 0 asks for any privilege on the object (the catalog's ALL_ views).
void chk_auth1(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 5, r)) return;
  const int priv = isf::arg_i4(a, 4);
  isf::run_auth_check(a, r, isf::arg_i4(a, 3), priv != 0 ? priv : kAuthAnyPriv);
}

// Contract: IS_ROLE_MEMBER(a, b) answers whether a is a member of role b, but
// only for a = the calling user or for a caller that administers the
// database (DB_ADMIN); anyone else gets 168, so memberships of other users
// are not disclosed.
void check_role_member(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  Thd *t = isf::caller();
  const int who = isf::arg_i4(a, 0), role = isf::arg_i4(a, 1);
  if (who != t->user_id && !int_auth_calls.is_db_admin(t->db_id, t->user_id)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  ix_set_bool(r, int_auth_calls.is_role_member(t->db_id, who, role));
}

// RAISE_APPLICATION_ERROR(code, message [, flag]): a NULL message raises
// nothing and gives TRUE; otherwise the user error |code| (0 for a NULL code)
// is raised at level 2 with the message (cut to the message limit).
void raise_error(SysFuncArgs *a, ZPVar *r) {
  if (a->argc < 2 || var_is_null(&a->args[1])) {
    ix_set_bool(r, true);
    return;
  }
  const int64_t code = var_is_null(&a->args[0]) ? 0 : isf::arg_i4(a, 0);
  char msg[ERR_MSG_MAX];
  const ZPVar *m = &a->args[1];
  const size_t n = m->len < sizeof msg - 1 ? m->len : sizeof msg - 1;
  std::memcpy(msg, var_data(m), n);
  msg[n] = 0;
  zp_raise(ZP_USEREX, static_cast<int>(code < 0 ? -code : code), static_cast<const char *>(msg));
}

// SLEEP(n): n milliseconds, n in [0, 10000] (a negative n, read unsigned, is
// above); a NULL n does not sleep and gives 0.
void sys_sleep(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) {
    ix_set_int(r, 0, 4);
    return;
  }
  const int32_t n = isf::arg_i4(a, 0);
  if (static_cast<uint32_t>(n) > 10000u) zp_raise(ZP_ERROR, isf::kErrBadSleep);
  struct timespec ts{n / 1000, static_cast<long>(n % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
  ix_set_int(r, n, 4);
}

// RAND(): 0 to 2^31 - 1 from the session's generator (the one RANDOM and
// SRAND use); a thread without a session uses the C library's.
void rand_func(SysFuncArgs *, ZPVar *r) {
  SessionState *s = isf::session();
  const int64_t v = s ? static_cast<int64_t>(fp_rand_next(isf::session_rand(s)) >> 33) : std::rand();
  ix_set_int(r, v, 4);
}

// SRAND(n): seeds the session's generator with n and gives n.
void srand_func(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  const int32_t n = isf::arg_i4(a, 0);
  if (SessionState *s = isf::session()) {
    fp_rand_seed(s->rand_state, static_cast<uint64_t>(static_cast<uint32_t>(n)));
    s->rand_seeded = 1;
  } else {
    std::srand(static_cast<unsigned>(n));
  }
  ix_set_int(r, n, 4);
}

// POW/POWER(INTEGER, INTEGER): the DOUBLE power; NULL when it is not finite.
void int_power_i(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  const double v = std::pow(static_cast<double>(isf::arg_i4(a, 0)), static_cast<double>(isf::arg_i4(a, 1)));
  if (!std::isfinite(v)) {
    var_set_null(r);
    return;
  }
  isf::set_double(r, v);
}

// GET_HASH(x, y): the 32-bit hash as an 8-byte BIGINT (0 to 2^32 - 1).
void get_hash(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  const uint32_t x = static_cast<uint32_t>(isf::arg_i4(a, 0)), y = static_cast<uint32_t>(isf::arg_i4(a, 1));
  ix_set_int(r, static_cast<int64_t>(int_pair_hash(x, y)), 8);
}

void get_last_insert_id(SysFuncArgs *, ZPVar *r) {
  SessionState *s = isf::session();
  ix_set_int(r, s ? static_cast<int64_t>(s->last_insert_id) : 0, 8);
}

// LAST_INSERT_ID(v): gives v and stores it as the session's last-insert id
// (a NULL v stores 0 and gives NULL).
void get_last_insert_id_p1(SysFuncArgs *a, ZPVar *r) {
  const bool null = var_is_null(&a->args[0]);
  const int64_t v = null ? 0 : isf::arg_i8(a, 0);
  if (SessionState *s = isf::session()) s->last_insert_id = static_cast<uint64_t>(v);
  if (null)
    var_set_null(r);
  else
    ix_set_int(r, v, 8);
}
