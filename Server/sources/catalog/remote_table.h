// Tables of another database reached through a database link: the remote
// table record a query opens at analysis (`open_remote_table`), and the link
// session and result interfaces that reach the remote database.
//
// The sessions themselves live above the catalog (services/dblink): they are
// made through `link_session_calls`, which that area installs at start-up.
// The record keeps the link's name and address but never its password: a
// session that logs in reads the sealed password from the link's catalog row
// (get_db_link_password) and wipes it once the login text is sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/table.h"
#include "storage/txn_calls.h"

struct Record;
struct RemoteTable;

// The result of one statement sent over a link.
class LinkResult {
 public:
  virtual ~LinkResult();
  // The next row (cells in the current memory context) or null at the end.
  virtual Record *GetNextRecord() = 0;
  // The next row in the storage of prev (a row this result gave before, or
  // null) where the result can reuse it; prev is consumed either way:
  // returned filled, or freed. Base: prev freed, then GetNextRecord.
  virtual Record *GetNextRecordInto(Record *prev);
  virtual int32_t GetFieldNumber() = 0;
  virtual const char *GetColName(int i) = 0;
  virtual const char *GetColTypeName(int i) = 0;
  // Length, or precision << 16 | scale.
  virtual int32_t GetColPreciScale(int i) = 0;
  virtual int32_t GetEffectNum() = 0;
  virtual int32_t GetResultType() = 0;
  // The remote server's error text of a failed result, or null.
  virtual const char *GetErrInfo() = 0;
  virtual bool ResultIsOk() = 0;
  // Gives the first n result columns the types of the remote table's
  // columns, so that fetched values are converted into them (results that
  // carry their own types ignore it).
  virtual void SetFieldParam(int n, const Field *fields);

  // Results come from the current memory context and go back to it.
  static void *operator new(size_t n);
  static void operator delete(void *p);
};

// A logged-in connection over a database link.
class LinkSession {
 public:
  virtual ~LinkSession();
  virtual LinkResult *DirectExcute(char *sql) = 0;
  virtual bool ExecuteDml(char *sql) = 0;
  virtual void MakeRemoteTableFields(RemoteTable *rt) = 0;
  // A link to a server of this system.
  virtual bool Login(const char *host, short port, const char *database, const char *user, const char *password,
                     const char *charset_name) = 0;
  // A link to an ODBC data source.
  virtual bool Login(char *data_source, char *user, char *password, const char *charset_name, int db_type) = 0;

  static void *operator new(size_t n);
  static void operator delete(void *p);
};

// What the link area installs at start-up: a new session, not logged in, in
// the current memory context, for a link of that DB_TYPE (1: a server of
// this system; other kinds: ODBC). Null until installed.
struct LinkSessionCalls {
  LinkSession *(*make)(int db_type);
};
extern LinkSessionCalls link_session_calls;

// A table of another database, opened through a link: the Table header
// (kind TAB_REMOTE, the columns the link session described, the estimated
// row count) and the link.
struct RemoteTable : Table {
  int32_t port;            // PORT
  int32_t db_type;         // DB_TYPE
  char *host;              // IP
  char *rdb_name;          // RDB_NAME
  char *user_name;         // USER_NAME
  char *link_name;         // DBLK_NAME: the password is read again at login
  char *full_name;         // the remote name as written (schema and table)
  char *connect_str;       // CONNECT_STR
  char *remote_schema;     // the part of the name before its last '.', or null
  char *query_text;        // a statement sent instead of the built SELECT; null
  bool is_public;          // IS_PUBLIC
  int32_t owner_id;        // OWNER_ID
  uint8_t *col_unsigned;   // per column: the remote driver calls it unsigned; null: none is
};

// Opens table `name` ("[schema.]table") of the database behind link
// `link_name` of database db. Raises 331 for an undefined link, 168 for
// another user's private link, 1167 (naming the link) when the login
// fails, and the session's errors while it describes the table. No lock
// is taken; the record lives in the current memory context.
RemoteTable *open_remote_table(int db, const char *link_name, const char *name, LockT mode);

// Logs session s in over the link described by rt (its kind decides the
// Login form), reading the link's password from the catalog and wiping it
// after use. Raises 1167 naming the link when the login fails, 1121 when
// the stored password does not open.
void remote_login(LinkSession *s, int db, const RemoteTable *rt);
// The same from the parts a plan keeps.
void remote_login(LinkSession *s, int db, const char *link_name, int db_type, const char *host, int port,
                  const char *rdb_name, const char *user, const char *connect_str);

// Whether a remote name can be sent as written: capital letters, digits,
// '_', '$' and '#', not starting with a digit (a lower-case letter would be
// folded by the remote parser). Other names are quoted.
bool remote_plain_ident(const char *name);
// Appends name to out (cap bytes, NUL-terminated) as an identifier of the
// remote statement: as written when plain, else between double quotes with
// inner double quotes doubled. A name of a schema and a table is quoted part
// by part. Raises 305 when it does not fit.
void remote_put_ident(char *out, size_t cap, const char *name, bool dotted);
