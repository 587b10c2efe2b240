// The public C interface of the client library (zeptdb_client.h) over its
// C++ core (zclient.h): connections and results as opaque objects, errors
// as status codes and texts instead of exceptions.
#include "zeptdb_client.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "zclient.h"

// Lets C programs run statements through the C++ core, with connections and results as heap
// objects that the caller frees. The query calls go through run, which checks the arguments, sends
// the request and lets finish turn the core's reply into a status, an error text and a row count.
// A failed send or read clears the connection's ok flag, and later statements are then refused
// without touching the socket. A result holds its own copy of the whole reply, so the accessors
// only look into memory and still work after the connection is closed.
struct zdb_conn {
  ZcConn conn;
  // True only after a complete login; run refuses a connection without it.
  bool ok = false;
  std::string error;
};

struct zdb_result {
  // Starts as a failure, so a path that returns early needs to fill in only the error text.
  zdb_status_code status = ZDB_CONN_ERROR;
  std::string error;
  int code = 0, line = 0, column = 0;
  ZcReply reply;
  size_t set = 0;
  // -1 means that no count arrived, which differs from a count of 0.
  int64_t affected = -1;
  // Display texts made on demand, kept for the result's lifetime.
  mutable std::vector<std::vector<std::string>> texts;
  // A separate flag per value, because an empty text can be a finished one. Both caches are
  // mutable so that zdb_value_text can fill them through a const result.
  mutable std::vector<std::vector<bool>> made;
};

namespace {

// Null for a null result and also for a reply without result sets, so the accessors built on it
// need just one test.
const ZcResultSet *current(const zdb_result *r) {
  return r != nullptr && r->set < r->reply.sets.size() ? &r->reply.sets[r->set] : nullptr;
}

// Reads "[E<code>]" and the first "L<line> C<column>" of a server error text.
void parse_error(zdb_result *r) {
  const std::string &t = r->error;
  for (size_t at = t.find("[E"); at != std::string::npos; at = t.find("[E", at + 2)) {
    char *end = nullptr;
    long code = std::strtol(t.c_str() + at + 2, &end, 10);
    // No digits follow this "[E", so it is ordinary text and the search moves on.
    if (end == t.c_str() + at + 2) continue;
    if (r->code == 0) r->code = static_cast<int>(code);
    int line = 0, col = 0;
    if (std::sscanf(end, " L%d C%d]", &line, &col) == 2) {
      r->line = line;
      r->column = col;
      return;
    }
  }
}

zdb_result *finish(zdb_conn *c, zdb_result *r, bool sent) {
  if (!sent) {
    r->status = ZDB_CONN_ERROR;
    r->error = c->conn.last_error.empty() ? "connection failed" : c->conn.last_error;
    // Later statements on this connection now fail at once in run.
    c->ok = false;
    c->error = r->error;
    return r;
  }
  // Counts are added up before the failure test, so a failed statement still reports those that
  // arrived. With 3 and 4 the total goes from -1 to 3 to 7; a single 0 gives 0.
  for (int64_t n : r->reply.counts) r->affected = r->affected < 0 ? n : r->affected + n;
  if (r->reply.failed) {
    r->status = ZDB_SERVER_ERROR;
    r->error = r->reply.error;
    parse_error(r);
  } else {
    r->status = ZDB_OK;
  }
  // On success this copies an empty text, which clears the error of an earlier statement.
  c->error = r->error;
  return r;
}

ZcParam param_of(const zdb_param &p) {
  ZcParam z;
  z.type_id = static_cast<int16_t>(p.type);
  // An empty value counts as NULL here, so an empty string has to come as a CHAR of one zero byte.
  z.null = p.data == nullptr || p.length <= 0;
  if (!z.null) z.bytes.assign(static_cast<const char *>(p.data), static_cast<size_t>(p.length));
  return z;
}

zdb_result *run(zdb_conn *c, const char *sql, int nrows, int nparams, const zdb_param *params) {
  zdb_result *r = new (std::nothrow) zdb_result();
  if (r == nullptr) return nullptr;
  if (c == nullptr || !c->ok) {
    r->error = c == nullptr ? "no connection" : "the connection is closed";
    return r;
  }
  // The product is taken in 64 bits so that it cannot overflow before the comparison. Its limit
  // also keeps the int index i * nparams + k below in range.
  if (sql == nullptr || nrows < 1 || nparams < 0 || (nparams > 0 && params == nullptr) ||
      nrows > 32767 || static_cast<int64_t>(nrows) * nparams > 3276800) {
    r->status = ZDB_CONN_ERROR;
    r->error = "bad arguments";
    return r;
  }
  try {
    if (nparams == 0) return finish(c, r, zc_query(&c->conn, sql, &r->reply));
    std::vector<std::vector<ZcParam>> rows(static_cast<size_t>(nrows));
    for (int i = 0; i < nrows; i++) {
      rows[i].reserve(static_cast<size_t>(nparams));
      // The caller's array is flat, row after row: with 3 parameters per row, row 2 starts at
      // element 6.
      for (int k = 0; k < nparams; k++) rows[i].push_back(param_of(params[i * nparams + k]));
    }
    return finish(c, r, zc_query_params(&c->conn, sql, rows, &r->reply));
  } catch (const std::bad_alloc &) {
    r->status = ZDB_CONN_ERROR;
    r->error = "out of memory";
    return r;
  }
}

}  // namespace

extern "C" {

// The value initialization leaves user, password, database and tls_ca_file null; zdb_connect
// refuses the options until the first two are set.
void zdb_options_init(zdb_options *o) {
  if (o == nullptr) return;
  *o = zdb_options{};
  o->host = "127.0.0.1";
  o->port = 5138;
  o->encryption = ZDB_PLAIN;
  o->tls_verify = 1;
  o->timeout_s = 60;
  o->autocommit = 1;
}

zdb_conn *zdb_connect(const zdb_options *o) {
  zdb_conn *c = new (std::nothrow) zdb_conn();
  if (c == nullptr) return nullptr;
  if (o == nullptr || o->user == nullptr || o->password == nullptr) {
    c->error = "a user and a password are required";
    return c;
  }
  try {
    ZcLogin login;
    if (o->host != nullptr) login.host = o->host;
    login.port = o->port;
    login.user = o->user;
    login.password = o->password;
    if (o->database != nullptr) login.database = o->database;
    // Only plain and TLS can be chosen here; the core's ZC_SSL mode is rejected as unknown. The
    // verify setting is passed on explicitly because the core's own default is off.
    if (o->encryption == ZDB_TLS) {
      login.mode = ZC_TLS;
      login.tls_verify = o->tls_verify != 0;
      if (o->tls_ca_file != nullptr) login.tls_ca_file = o->tls_ca_file;
    } else if (o->encryption != ZDB_PLAIN) {
      c->error = "unknown encryption";
      return c;
    }
    // Zero or less becomes 60 seconds, since the core would take 0 as no limit.
    login.timeout_s = o->timeout_s > 0 ? o->timeout_s : 60;
    c->ok = zc_connect(&c->conn, login);
    if (!c->ok) {
      c->error = c->conn.last_error;
      return c;
    }
    // If the server does not accept this setting, the whole connection is given up. Otherwise the
    // caller would believe a transaction is open while each statement commits.
    if (!o->autocommit) {
      ZcReply rep;
      if (!zc_query(&c->conn, "SET AUTO_COMMIT OFF", &rep) || rep.failed) {
        c->error = rep.failed ? rep.error : c->conn.last_error;
        zc_close(&c->conn);
        c->ok = false;
      }
    }
  } catch (const std::bad_alloc &) {
    zc_close(&c->conn);
    c->ok = false;
    c->error = "out of memory";
  }
  return c;
}

zdb_status_code zdb_status(const zdb_conn *c) { return c != nullptr && c->ok ? ZDB_OK : ZDB_CONN_ERROR; }

const char *zdb_error_message(const zdb_conn *c) { return c == nullptr ? "no connection" : c->error.c_str(); }

void zdb_close(zdb_conn *c) {
  if (c == nullptr) return;
  zc_close(&c->conn);
  delete c;
}

zdb_result *zdb_query(zdb_conn *c, const char *sql) { return run(c, sql, 1, 0, nullptr); }

zdb_result *zdb_query_params(zdb_conn *c, const char *sql, int nparams, const zdb_param *params) {
  return run(c, sql, 1, nparams, params);
}

zdb_result *zdb_query_batch(zdb_conn *c, const char *sql, int nrows, int nparams, const zdb_param *params) {
  // An empty batch succeeds without contacting the server, and its affected count stays -1. With
  // an unusable connection it goes on to run, which reports that error.
  if (nrows == 0 && c != nullptr && c->ok) {  // nothing to run
    zdb_result *r = new (std::nothrow) zdb_result();
    if (r != nullptr) r->status = ZDB_OK;
    return r;
  }
  return run(c, sql, nrows, nparams, params);
}

zdb_status_code zdb_result_status(const zdb_result *r) { return r == nullptr ? ZDB_CONN_ERROR : r->status; }

const char *zdb_result_error(const zdb_result *r) { return r == nullptr ? "" : r->error.c_str(); }

int zdb_error_code(const zdb_result *r) { return r == nullptr ? 0 : r->code; }
int zdb_error_line(const zdb_result *r) { return r == nullptr ? 0 : r->line; }
int zdb_error_column(const zdb_result *r) { return r == nullptr ? 0 : r->column; }

int64_t zdb_affected(const zdb_result *r) { return r == nullptr ? -1 : r->affected; }

int zdb_nsets(const zdb_result *r) { return r == nullptr ? 0 : static_cast<int>(r->reply.sets.size()); }

int zdb_next_set(zdb_result *r) {
  // Adding to the index instead of subtracting from the size avoids unsigned wraparound when there
  // are no sets.
  if (r == nullptr || r->set + 1 >= r->reply.sets.size()) return 0;
  r->set++;
  r->texts.clear();
  r->made.clear();
  return 1;
}

int zdb_ncols(const zdb_result *r) {
  const ZcResultSet *s = current(r);
  return s == nullptr ? 0 : static_cast<int>(s->cols.size());
}

int zdb_nrows(const zdb_result *r) {
  const ZcResultSet *s = current(r);
  return s == nullptr ? 0 : static_cast<int>(s->rows.size());
}

namespace {
const ZcCol *col_at(const zdb_result *r, int col) {
  const ZcResultSet *s = current(r);
  if (s == nullptr || col < 0 || static_cast<size_t>(col) >= s->cols.size()) return nullptr;
  return &s->cols[static_cast<size_t>(col)];
}

// Null means a position outside the current set, whereas a SQL NULL comes back as a value with its
// null flag set. The column is checked against the header, so this relies on each row having that
// many values.
const ZcValue *value_at(const zdb_result *r, int row, int col) {
  const ZcResultSet *s = current(r);
  if (s == nullptr || row < 0 || col < 0 || static_cast<size_t>(row) >= s->rows.size() ||
      static_cast<size_t>(col) >= s->cols.size())
    return nullptr;
  return &s->rows[static_cast<size_t>(row)][static_cast<size_t>(col)];
}
}  // namespace

const char *zdb_col_name(const zdb_result *r, int col) {
  const ZcCol *c = col_at(r, col);
  if (c == nullptr) return "";
  // The fourth name wins when it is not empty; otherwise the general column name is used.
  return c->names[3].empty() ? c->name.c_str() : c->names[3].c_str();
}

int zdb_col_type(const zdb_result *r, int col) {
  const ZcCol *c = col_at(r, col);
  return c == nullptr ? 0 : c->type_id;
}

int32_t zdb_col_modifier(const zdb_result *r, int col) {
  const ZcCol *c = col_at(r, col);
  return c == nullptr ? 0 : c->modifier;
}

int32_t zdb_col_flags(const zdb_result *r, int col) {
  const ZcCol *c = col_at(r, col);
  return c == nullptr ? 0 : c->flags;
}

int zdb_is_null(const zdb_result *r, int row, int col) {
  const ZcValue *v = value_at(r, row, col);
  // A position outside the result also counts as NULL.
  return v == nullptr || v->null ? 1 : 0;
}

const void *zdb_value(const zdb_result *r, int row, int col, int32_t *length) {
  const ZcValue *v = value_at(r, row, col);
  if (v == nullptr || v->null) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  if (length != nullptr) *length = static_cast<int32_t>(v->bytes.size());
  // For an empty value that is not NULL this is still a non-null pointer, with length 0, so
  // callers can tell the two apart.
  return v->bytes.data();
}

// Converts a value at its first request and returns the stored text afterwards. A SQL NULL gives
// the text "NULL", a position outside the set gives "". Even this read changes the result object,
// so two threads must not call it on one result at once.
const char *zdb_value_text(const zdb_result *r, int row, int col) {
  const ZcValue *v = value_at(r, row, col);
  if (v == nullptr) return "";
  const zdb_result *m = r;
  const ZcResultSet *s = current(r);
  try {
    // The outer vectors get the full row count here, and a row gets its full column count on first
    // use. Further calls on the same set therefore do not grow them, which would move short
    // strings and break pointers already handed out.
    if (m->texts.empty()) {
      m->texts.resize(s->rows.size());
      m->made.resize(s->rows.size());
    }
    std::vector<std::string> &t = m->texts[static_cast<size_t>(row)];
    std::vector<bool> &done = m->made[static_cast<size_t>(row)];
    if (t.empty()) {
      t.resize(s->cols.size());
      done.assign(s->cols.size(), false);
    }
    if (!done[static_cast<size_t>(col)]) {
      t[static_cast<size_t>(col)] = zc_value_text(s->cols[static_cast<size_t>(col)].type_id, *v);
      done[static_cast<size_t>(col)] = true;
    }
    return t[static_cast<size_t>(col)].c_str();
  } catch (const std::bad_alloc &) {
    return "";
  }
}

// Warnings belong to the whole reply, so moving to another result set does not change them.
int zdb_nwarnings(const zdb_result *r) { return r == nullptr ? 0 : static_cast<int>(r->reply.warnings.size()); }

const char *zdb_warning(const zdb_result *r, int i) {
  if (r == nullptr || i < 0 || static_cast<size_t>(i) >= r->reply.warnings.size()) return "";
  return r->reply.warnings[static_cast<size_t>(i)].c_str();
}

void zdb_result_free(zdb_result *r) { delete r; }

}  // extern "C"
