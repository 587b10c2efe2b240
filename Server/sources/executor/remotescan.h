// The remote table scan: the rows of a table of another database read
// through a database link (catalog/remote_table.h).
//
// Each execution opens a link session at begin, sends one SELECT of the
// table (no condition: the filter runs here, row by row) and reads the rows
// one by one; the session closes at stop, which the end of the rows also
// runs. The row is published as the thread's current values record, so
// that column references read its cells; ROWID, when a target reads it, is
// the extra cell after the table's columns. The plan keeps the link's name
// and address, never its password: the login reads it from the catalog.
#pragma once

#include <cstdint>

#include "executor/scan.h"

struct MemCtx;
struct Record;
struct RemoteTable;
struct Field;
class LinkResult;
class LinkSession;

enum : int32_t { TAG_REMOTE_SCAN = 838 };

struct RemoteScanState {
  OpState op;
  LinkSession *session;
  LinkResult *result;
  Record *cur;  // the current remote record, owned
};

class RemoteScan : public Scan {
 public:
  RemoteScan(MemCtx *ctx, RemoteTable *rt, Eval **tgts, int n, Eval *filt, uint16_t step, uint16_t input);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // The SELECT sent, in the current memory context.
  char *remote_query_str() const;

  RemoteScanState *st(char *ws) const { return state<RemoteScanState>(ws); }

  int32_t db_type;
  int32_t port;
  int32_t db_id;
  char *host;
  char *database;
  char *table_name;  // the name written in the statement
  char *user;
  char *link_name;
  char *query_text;  // sent instead of the built SELECT when set
  char *connect_str;
  int32_t col_count;
  Field *columns;  // copies of the remote table's column descriptors
  const char *shown_name;
  // Per target: the cell of the remote record a plain column target reads
  // (its column number), or -1 for a target evaluated as an expression.
  int32_t *target_cols;

 private:
  void free_cur(RemoteScanState *s) const;
  void clear_values(RemoteScanState *s) const;
  void eval_row(const Record *rec, char *ws) const;
};
