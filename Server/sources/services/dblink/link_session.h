// Link sessions of a server of this system: ZeptSession logs in with the
// native link client (link_client.h) and sends statements; ZeptResult reads
// one statement's reply. init_dblink installs the session maker that the
// catalog's remote tables and the remote scan use (catalog/remote_table.h):
// DB_TYPE 1 gives a ZeptSession, every other kind an FDBSession
// (fdb_session.h).
#pragma once

#include "catalog/remote_table.h"

struct DBLkResult;
struct RDBC;

class ZeptResult : public LinkResult {
 public:
  explicit ZeptResult(DBLkResult *r) : res(r) {}
  ~ZeptResult() override;
  Record *GetNextRecord() override;
  Record *GetNextRecordInto(Record *prev) override;
  int32_t GetFieldNumber() override;
  const char *GetColName(int i) override;
  const char *GetColTypeName(int i) override;
  int32_t GetColPreciScale(int i) override;
  int32_t GetEffectNum() override;
  int32_t GetResultType() override;
  const char *GetErrInfo() override;
  bool ResultIsOk() override;

  DBLkResult *res;
};

class ZeptSession : public LinkSession {
 public:
  ~ZeptSession() override;
  LinkResult *DirectExcute(char *sql) override;
  bool ExecuteDml(char *sql) override;
  void MakeRemoteTableFields(RemoteTable *rt) override;
  bool Login(const char *host, short port, const char *database, const char *user, const char *password,
             const char *charset_name) override;
  bool Login(char *data_source, char *user, char *password, const char *charset_name, int db_type) override;

  RDBC *conn = nullptr;
};

// A new session for a link of kind db_type in the current memory context.
LinkSession *make_link_session(int db_type);
// Installs make_link_session as the catalog's session maker.
void init_dblink();
