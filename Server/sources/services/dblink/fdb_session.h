// Link sessions to ODBC data sources (every DB_TYPE but 1), through the
// unixODBC driver manager: FDBSession logs in with SQLConnect, sends
// statements and describes remote tables from the ODBC catalog; FDBResult
// reads a statement's rows and converts them into cells of the remote
// table's column types. The ODBC handles are kept as void* so that the
// driver manager's headers stay inside this area.
#pragma once

#include <cstdint>

#include "catalog/remote_table.h"

// One result column: the first six from SQLDescribeCol, the next three from
// the remote table's description (SetFieldParam), 0 until then; the fetch
// kind follows from them (fdb_fetch_kind), kept so that a row does not
// work it out again, as is, for a kind read as one fixed-size integer or
// float, its C type and byte width (0 for every other kind), and whether
// it is a text kind.
struct FieldInfo_t {
  char name[128];
  int16_t name_len;
  int16_t sql_type;
  int64_t col_size;
  int16_t digits;
  int16_t nullable;
  int32_t type_id;
  int32_t modifier;
  uint8_t is_unsigned;
  int32_t fetch_kind;
  int16_t fixed_ctype;
  uint8_t fixed_width;
  uint8_t is_text;  // a text kind, fetched as SQL_C_CHAR
};

// A statement's result: its columns, and the column count the driver gave
// for statement handle `counted` (fetched columns: the lesser of both).
struct Result_t {
  uint8_t ok;
  int32_t col_num;
  FieldInfo_t *fields;
  void *counted;
  int32_t fetch_cols;
};

// The connection of a session. The texts are the caller's (the password is
// only read during Login and not kept).
struct Connect_t {
  char *dsn;
  char *user;
  void *env;
  void *dbc;
  void *stmt;  // the current statement, freed with the connection or dropped
  int32_t db_type;
  bool connected;
  // The time-zone statement of the login is still to be sent: before the
  // session's first statement that reads or changes rows (fdb_settle).
  bool tz_owed;
};

class FDBResult : public LinkResult {
 public:
  FDBResult(Connect_t *c, Result_t *r) : conn(c), res(r) {}
  // Frees the result record (a scan begun again makes a new one); the
  // connection stays the session's.
  ~FDBResult() override;
  Record *GetNextRecord() override;
  // The next row in the record of the row before (its cells freed).
  Record *GetNextRecordInto(Record *prev) override;
  int32_t GetFieldNumber() override;
  const char *GetColName(int i) override;
  const char *GetColTypeName(int i) override;
  int32_t GetColPreciScale(int i) override;
  int32_t GetEffectNum() override;
  int32_t GetResultType() override;
  const char *GetErrInfo() override;
  bool ResultIsOk() override;
  // Gives the first min(n, column count) columns the types of fields.
  void SetFieldParam(int n, const Field *fields) override;

  Connect_t *conn;
  Result_t *res;

 private:
  bool fetch_next();
  void fill(Record *rec);
};

class FDBSession : public LinkSession {
 public:
  FDBSession();
  ~FDBSession() override;
  LinkResult *DirectExcute(char *sql) override;
  bool ExecuteDml(char *sql) override;
  void MakeRemoteTableFields(RemoteTable *rt) override;
  bool Login(const char *host, short port, const char *database, const char *user, const char *password,
             const char *charset_name) override;
  bool Login(char *data_source, char *user, char *password, const char *charset_name, int db_type) override;
  // Rows the last ExecuteDml changed (SQLRowCount), 0 when the driver
  // does not say.
  int64_t last_row_count = 0;

  Connect_t *conn;
};

// The text of the last failed ODBC call on c (stmt: the statement, or null):
// the driver's message, or "Drive Execute ERROR" when it has none. buf holds
// 512 bytes.
const char *fdb_error_text(Connect_t *c, void *stmt, char *buf);
// Raises 1323 with that text.
[[noreturn]] void fdb_raise(Connect_t *c, void *stmt);
// A SQL_SUCCESS_WITH_INFO diagnostic: a notice (1323 with the driver's
// text) that the client gets as a warning; the call itself succeeded.
void fdb_info(Connect_t *c, void *stmt);

// Sends what the login left owed (the time-zone statement) before a
// statement that reads or changes rows; an error raises 1323. The
// description of a remote table reads no values and does not need it.
void fdb_settle(Connect_t *c);

// The local type name of a remote column (by DATA_TYPE, TYPE_NAME and the
// unsigned flag of the ODBC catalog) and its modifier.
const char *fdb_type_name(int16_t data_type, const char *type_name, bool is_unsigned);
int32_t fdb_modifier(int16_t data_type, int64_t col_size, int16_t digits, bool is_unsigned);
// The fetch kind of a column (SQL data type, local type id, unsigned flag).
int fdb_fetch_kind(int16_t sql_type, int32_t type_id, bool is_unsigned);
// The time-zone statement sent after the login to a source of db_type for
// an offset of offset_secs east of UTC, into buf (64 bytes): DB_TYPE 3
// and 7 (PostgreSQL) have one; false (buf empty) for the others.
bool fdb_time_zone_sql(int db_type, int offset_secs, char *buf);
