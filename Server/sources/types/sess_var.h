// The user variables of a session: a singly linked list hanging from the
// session record (SessionState::sess_vars), newest first, whose entries, names
// and owned values live in the session's memory context so that they outlive
// the request that stored them. Only the worker serving the session's current
// request touches the list, so nothing here takes a lock.
#pragma once

#include <cstdint>

#include "frame/zpvar_rec.h"

struct SessionState;

struct SessVar {
  SessVar *next;
  char *name;     // as first given, letter case kept
  char kind;      // 'S', 'F', 'R', 'I' from the typed setters; 0 from SET and PL
  int32_t type_id;  // TypeID of the stored value; 0 until update_variable
  ZPVar value;    // long values in a buffer of session memory the entry owns
};

// The entry whose name has exactly len bytes equal to name's first len bytes
// (ASCII case ignored) and whose kind is `kind`; null when none or sess null.
SessVar *get_session_var(SessionState *sess, const char *name, int len, char kind);
// The entry of that name (any kind) emptied (kind 0, value released), or a
// new one pushed at the head; null only for a null session or empty name.
SessVar *create_session_var(SessionState *sess, const char *name, int len);
// 1 when an entry of that name was unlinked and released, else 0.
int del_session_var(SessionState *sess, const char *name, int len);
// Releases every entry; the list is empty afterwards.
void del_all_session_var(SessionState *sess);
// Stores value under name (zero-terminated) in the calling thread's session
// with the given type id; the bytes (or a deep copy of an object) go into
// session memory. Nothing happens on a thread without a session.
void update_variable(const char *name, const ZPVar *value, int32_t type_id);
// Copies src into the entry's emptied cell in session memory (bytes above 8
// in an owned buffer, objects cloned), keeping src's NULL state.
void sess_var_store(SessionState *sess, SessVar *v, const ZPVar *src);
