// Stand-in of the ODBC link session: links of every DB_TYPE but 1 reach an
// ODBC data source, which this server does not reach yet. Its Login raises
// 245 (not supported); nothing else of it can be reached.
#pragma once

#include "catalog/remote_table.h"

class FDBSession : public LinkSession {
 public:
  LinkResult *DirectExcute(char *sql) override;
  bool ExecuteDml(char *sql) override;
  void MakeRemoteTableFields(RemoteTable *rt) override;
  bool Login(const char *host, short port, const char *database, const char *user, const char *password,
             const char *charset_name) override;
  bool Login(char *data_source, char *user, char *password, const char *charset_name, int db_type) override;
};
