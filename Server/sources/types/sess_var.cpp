// The user variables of a session; see sess_var.h.
#include "types/sess_var.h"

#include <cstring>

#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/var_obj.h"

namespace {

// Keeps named values on a list that hangs from the session, with a single entry per name whatever
// its kind. Lookups, creation and deletion all go through sv_find, which scans from the newest
// entry. Storing takes two steps: create_session_var returns an emptied entry, then sess_var_store
// fills it from session memory. The release helpers free what an entry owns, so the ownership
// marks set while storing must be right.
bool sv_name_eq(const char *stored, const char *name, int len) {
  for (int i = 0; i < len; ++i) {
    unsigned char a = static_cast<unsigned char>(stored[i]);
    unsigned char b = static_cast<unsigned char>(name[i]);
    // Stops at the end of a shorter stored name, so the loop never reads past its terminator.
    if (a == 0) return false;
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  // Rejects a longer stored name: "abc" matches "ab" for two bytes, but stored[2] is 'c'.
  return stored[len] == 0;
}

SessVar *sv_find(SessionState *sess, const char *name, int len, SessVar **prev) {
  SessVar *p = nullptr;
  for (SessVar *v = static_cast<SessVar *>(sess->sess_vars); v != nullptr; p = v, v = v->next)
    if (sv_name_eq(v->name, name, len)) {
      // prev gets null when the match is the list head; without a match it is left untouched.
      if (prev != nullptr) *prev = p;
      return v;
    }
  return nullptr;
}

// Releases the entry's value: its owned buffer or object; the cell is zeroed.
void sv_release_value(SessVar *v) {
  // Only an object marked as owned is freed, and this must happen before the cell is zeroed.
  if ((v->value.flags2 & VAR2_OWNS_OBJ) && v->value.val.ptr != nullptr)
    var_free_obj(static_cast<PlsObj *>(v->value.val.ptr));
  mc_free(v->value.buf);
  v->value = ZPVar{};
}

void sv_release(SessVar *v) {
  sv_release_value(v);
  mc_free(v->name);
  mc_free(v);
}

}  // namespace

SessVar *get_session_var(SessionState *sess, const char *name, int len, char kind) {
  if (sess == nullptr || name == nullptr || len <= 0) return nullptr;
  SessVar *v = sv_find(sess, name, len, nullptr);
  // A name held under another kind counts as absent here, though create_session_var would reuse
  // that entry.
  return v != nullptr && v->kind == kind ? v : nullptr;
}

SessVar *create_session_var(SessionState *sess, const char *name, int len) {
  if (sess == nullptr || sess->session_mem == nullptr || name == nullptr || len <= 0) return nullptr;
  // Reusing the entry keeps names unique, its place in the list and the spelling first given.
  if (SessVar *v = sv_find(sess, name, len, nullptr)) {
    sv_release_value(v);
    v->kind = 0;
    return v;
  }
  auto *v = static_cast<SessVar *>(mc_alloc0(sess->session_mem, sizeof(SessVar)));
  v->name = static_cast<char *>(mc_alloc(sess->session_mem, static_cast<size_t>(len) + 1));
  std::memcpy(v->name, name, static_cast<size_t>(len));
  v->name[len] = 0;
  v->next = static_cast<SessVar *>(sess->sess_vars);
  sess->sess_vars = v;
  return v;
}

int del_session_var(SessionState *sess, const char *name, int len) {
  if (sess == nullptr || name == nullptr || len <= 0) return 0;
  SessVar *prev = nullptr;
  SessVar *v = sv_find(sess, name, len, &prev);
  if (v == nullptr) return 0;
  if (prev != nullptr)
    prev->next = v->next;
  else
    sess->sess_vars = v->next;
  sv_release(v);
  return 1;
}

void del_all_session_var(SessionState *sess) {
  if (sess == nullptr) return;
  SessVar *v = static_cast<SessVar *>(sess->sess_vars);
  // The list is detached first, so the session never points at entries being released.
  sess->sess_vars = nullptr;
  while (v != nullptr) {
    SessVar *next = v->next;
    sv_release(v);
    v = next;
  }
}

void sess_var_store(SessionState *sess, SessVar *v, const ZPVar *src) {
  ZPVar &dst = v->value;
  // A NULL keeps no object mark: a copy of the cell must not clone a null.
  if (var_is_null(src)) return;
  // The clone belongs to this entry, and VAR2_OWNS_OBJ is what makes sv_release_value free it
  // later.
  if (src->flags & VAR_OBJECT) {
    dst.len = src->len;
    dst.val.ptr = var_clone_obj(sess->session_mem, static_cast<const PlsObj *>(src->val.ptr));
    dst.flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    dst.flags2 = VAR2_OWNS_OBJ;
    return;
  }
  const uint32_t n = src->len;
  // Up to 8 bytes fit in the cell itself; 9 bytes take a buffer of 10, the last one for the
  // terminator.
  if (n > 8) {
    dst.buf = static_cast<char *>(mc_alloc(sess->session_mem, static_cast<size_t>(n) + 1));
    dst.cap = n + 1;
    std::memcpy(dst.buf, var_data(src), n);
    dst.buf[n] = 0;
    dst.val.ptr = dst.buf;
    dst.flags = VAR_NOTNULL | VAR_BYPTR;
  } else {
    // Clears the bytes beyond a short value, so a 3-byte text leaves five zero bytes.
    dst.val.i8 = 0;
    if (n > 0) std::memcpy(dst.val.bytes, var_data(src), n);
    dst.flags = VAR_NOTNULL;
  }
  dst.len = n;
}

void update_variable(const char *name, const ZPVar *value, int32_t type_id) {
  SessionState *sess = curr_thd()->conn;
  // A null name is passed with length 0, which create_session_var answers with null.
  SessVar *v = create_session_var(sess, name, name != nullptr ? static_cast<int>(std::strlen(name)) : 0);
  if (v == nullptr) return;
  v->type_id = type_id;
  sess_var_store(sess, v, value);
}
