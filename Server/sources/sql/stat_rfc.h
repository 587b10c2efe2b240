// The remote calls of the automatic analysis, with their fields in host
// byte order (booleans one byte):
//   RFC 126 rfc_auto_analyze_table: i32 db, i32 table, i32 mode,
//           i32 interval, u8 auto_adjust, u8 threshold (18 bytes);
//   RFC 127 rfc_fast_analyze_indexes: i32 db, i32 table, i32 walk mode,
//           i32 interval, u8 all (17 bytes);
//   RFC 128 rfc_unreg_statis: i32 db, i32 table (8 bytes);
// every reply is empty. Service 57 reports cached tables to the master:
// i32 count, then per table i32 db, i32 table, u64 change number, i64 row
// count, i32 ANA_POLICY, ANA_PERIOD, ANA_THRESHOLD, ANA_LEVEL (40 bytes);
// the server answers nothing.
#pragma once

#include <cstdint>

struct MsgRfc;
struct RpcPipe;

constexpr int RFC_AUTO_ANALYZE = 126;
constexpr int RFC_FAST_ANALYZE = 127;
constexpr int RFC_UNREG_STATIS = 128;
constexpr int RPC_REG_STATIS = 57;

// One table of a service 57 report.
struct StatisReport {
  int32_t db_id, table_id;
  uint64_t changes;
  int64_t rows;
  int32_t policy, period, threshold, level;
};

// The stubs: send the call to node and wait for its reply; 1125 when node is
// 0, not alive or unreachable; the handler's error is raised again.
void rfc_auto_analyze_table(unsigned short node, int db, int table, int mode, int interval, bool auto_adjust,
                            bool threshold);
void rfc_fast_analyze_indexes(unsigned short node, int db, int table, int mode, int interval, bool all);
void rfc_unreg_statis(unsigned short node, int db, int table);

// The handlers.
void _rfc_auto_analyze_table(MsgRfc *m);
void _rfc_fast_analyze_indexes(MsgRfc *m);
void _rfc_unreg_statis(MsgRfc *m);

// Sends count tables to node through service 57 and ends the stream; an
// error aborts the stream and is raised.
void rpc_reg_statis_tab(int node, const StatisReport *tables, int count);
// The server of service 57: registers every table whose change number is
// not 0, with the sending node as the reporting node.
void _rpc_reg_statis_tab(RpcPipe *p);
