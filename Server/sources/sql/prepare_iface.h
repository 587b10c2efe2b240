// A session's prepared statements as the session views read them. The
// statement layer that prepares and deallocates statements is not part of
// the build yet: a session's list stays empty until it is.
#pragma once

#include <cstdint>
#include <pthread.h>

// One prepared statement of a session, in the session's list order.
struct PreparedStmt {
  PreparedStmt *next;
  char *name;  // UTF-8
  char *text;  // the statement text as prepared
};

enum { PREP_MUTEX_NUM = 128 };

// The mutex of entry (session id mod 128) guards that session's list; the
// prepare and deallocate statements take the same one.
extern pthread_mutex_t prep_mutex[PREP_MUTEX_NUM];
inline pthread_mutex_t *prep_mutex_of(int32_t session_id) {
  return &prep_mutex[static_cast<uint32_t>(session_id) % PREP_MUTEX_NUM];
}
