// The registry records of the system information functions
// (sysinfo_func.h).
#include "types/registry.h"
#include "types/system/sysinfo_func.h"

namespace {

// A function that reads the session, the thread, the transaction, the
// clock, the node's state, the last error or the database's definitions
// (GET_TYPE_SPACE: domains, the character set) is never evaluated ahead of
// execution: a plan kept for a prepared statement would otherwise return the
// facts of its first run again. Those bound to the session's thread
// (session facts and the statement clock) also run only where the session
// does.
constexpr int32_t kLive = MTHD_NO_PREEVAL;
// SQLCODE, SQLERRM, USERENV and SYS_CONTEXT take this mask without MTHD_STMT_CONST: the last error
// is not tied to the statement, and the other two depend on arguments that may differ from row to
// row.
constexpr int32_t kSession = MTHD_NO_PREEVAL | MTHD_SESSION_DEP;
// Session facts that stay the same for the whole statement.
constexpr int32_t kStmt = kSession | MTHD_STMT_CONST;

// Parameter lists are linked through the second field, so a list is written from its last
// parameter back to its first and longer lists reuse shorter ones as their tail. Changing one node
// therefore changes each list that runs through it: sir_p_i alone also ends sir_p_ii and
// sir_p_bin_i.
MthdParam sir_p_i{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam sir_p_c{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam sir_p_cc{"CHAR", &sir_p_c, nullptr, 0, nullptr};
MthdParam sir_p_bin{"BINARY", nullptr, nullptr, 0, nullptr};
MthdParam sir_p_ii{"INTEGER", &sir_p_i, nullptr, 0, nullptr};
MthdParam sir_p_bin_i{"BINARY", &sir_p_i, nullptr, 0, nullptr};
MthdParam sir_p_b{"BOOLEAN", nullptr, nullptr, 0, nullptr};
MthdParam sir_p_cb{"CHAR", &sir_p_b, nullptr, 0, nullptr};
MthdParam sir_p_icb{"INTEGER", &sir_p_cb, nullptr, 0, nullptr};
MthdParam sir_p_iicb{"INTEGER", &sir_p_icb, nullptr, 0, nullptr};
// The longest list, for FORMAT_BINARY_TO_NUMBER. Followed from here it reads BINARY, INTEGER,
// INTEGER, CHAR, BOOLEAN, which is the count of 5 given in its record.
MthdParam sir_p_bin_iicb{"BINARY", &sir_p_iicb, nullptr, 0, nullptr};

// n must equal the length of the list that params heads, since nothing here derives one from the
// other; a function without parameters passes 0 and nullptr. opt is one of the masks above, or 0
// when the result rests on the arguments or on a fixed fact, as for PI and VERSION.
#define FN(name, ret, n, params, fn, opt) Method{name, ret, n, params, fn, 0, opt, nullptr, 0}

// Synonyms are separate records that share one function, as NOW and SYSDATE do. A name may also
// repeat with another parameter list: FORMAT_GSTO_NOS has four records, where the one-argument
// forms return CHAR and the two-argument forms INTEGER. Its INTEGER and BINARY forms share a
// function, so that function has to cope with either argument type. The time functions split by
// clock: those on the statement clock or the transaction's times use kStmt, while those that read
// the live clock use kLive, because two calls in one statement may differ.
Method sir_mthds[] = {
    FN("SYS_USERID", "INTEGER", 0, nullptr, get_sys_userid, kStmt),
    FN("UID", "INTEGER", 0, nullptr, uid, kStmt),
    FN("CURRENT_USERID", "INTEGER", 0, nullptr, get_curr_userid, kStmt),
    FN("IS_SYS_DBA", "BOOLEAN", 0, nullptr, is_sys_dba, kStmt),
    FN("CURRENT_DB_ID", "INTEGER", 0, nullptr, get_curr_dbid, kStmt),
    FN("CURRENT_SCHEMAID", "INTEGER", 0, nullptr, get_curr_schema_id, kStmt),
    FN("CURRENT_SCHEMA", "CHAR", 0, nullptr, get_curr_schema, kStmt),
    FN("CURRENT_USER", "CHAR", 0, nullptr, get_curr_user, kStmt),
    FN("USER", "CHAR", 0, nullptr, get_curr_user, kStmt),
    FN("SESSION_USER", "CHAR", 0, nullptr, get_curr_user, kStmt),
    FN("SYSTEM_USER", "CHAR", 0, nullptr, get_sys_user, kStmt),
    FN("CURRENT_IP", "CHAR", 0, nullptr, get_curr_ip, kStmt),
    FN("CURRENT_DB", "CHAR", 0, nullptr, get_curr_dbname, kStmt),
    FN("CURRENT_DATABASE", "CHAR", 0, nullptr, get_curr_dbname, kStmt),
    FN("DATABASE", "CHAR", 0, nullptr, get_curr_dbname, kStmt),
    FN("CURRENT_NODEID", "INTEGER", 0, nullptr, get_curr_nodeid, kLive),
    FN("MAX_NODE_NUM", "INTEGER", 0, nullptr, get_max_node_num, kLive),
    FN("GET_STORE_NODE_NUM", "INTEGER", 0, nullptr, get_store_node_num, kLive),
    FN("GET_GATHER_NODE_NUM", "INTEGER", 0, nullptr, get_gather_node_num, kLive),
    FN("GET_BOOT_TIME", "DATETIME", 0, nullptr, get_boot_time, kLive),
    FN("GET_UPTIME", "BIGINT", 0, nullptr, get_uptime, kLive),
    FN("PI", "DOUBLE", 0, nullptr, get_pi, 0),
    FN("CURRENT_DATETIME", "DATETIME", 0, nullptr, get_curr_datetime, kStmt),
    FN("CURRENT_TIMESTAMP", "DATETIME", 0, nullptr, get_curr_datetime, kStmt),
    FN("LOCALTIME", "DATETIME", 0, nullptr, get_curr_datetime, kStmt),
    FN("LOCALTIMESTAMP", "DATETIME", 0, nullptr, get_curr_datetime, kStmt),
    FN("NOW", "DATETIME", 0, nullptr, get_curr_datetime, kStmt),
    FN("SYSDATETIME", "DATETIME", 0, nullptr, get_curr_datetime, kStmt),
    FN("SYSDATE", "DATETIME", 0, nullptr, get_curr_datetime, kStmt),
    FN("CURRENT_DATE", "DATE", 0, nullptr, get_curr_date, kStmt),
    FN("CURDATE", "DATE", 0, nullptr, get_curr_date, kStmt),
    FN("CURRENT_TIME", "TIME", 0, nullptr, get_curr_time, kStmt),
    FN("CURTIME", "TIME", 0, nullptr, get_curr_time, kStmt),
    FN("SYSTIME", "TIME", 0, nullptr, get_curr_time, kStmt),
    FN("UTC_TIMESTAMP", "DATETIME", 0, nullptr, get_utctimestamp, kStmt),
    FN("UTC_DATE", "DATE", 0, nullptr, get_utcdate, kStmt),
    FN("UTC_TIME", "TIME", 0, nullptr, get_utctime, kStmt),
    FN("CLOCK_TIMESTAMP", "DATETIME WITH TIME ZONE", 0, nullptr, get_curr_timestamp, kLive),
    FN("SYSTIMESTAMP", "DATETIME WITH TIME ZONE", 0, nullptr, get_curr_timestamp, kLive),
    FN("TRANSACTION_TIMESTAMP", "DATETIME WITH TIME ZONE", 0, nullptr, get_trans_timestamp, kStmt),
    FN("STATEMENT_TIMESTAMP", "DATETIME WITH TIME ZONE", 0, nullptr, get_statement_timestamp, kStmt),
    FN("TIMEOFDAY", "CHAR", 0, nullptr, time_of_day, kLive),
    FN("SQLCODE", "INTEGER", 0, nullptr, get_err_code, kSession),
    FN("SQLERRM", "CHAR", 0, nullptr, get_err_str, kSession),
    FN("SQLERRM", "CHAR", 1, &sir_p_i, get_err_str_by_code, kSession),
    FN("VERSION", "CHAR", 0, nullptr, get_version, 0),
    FN("GET_WORK_PATH", "CHAR", 1, &sir_p_i, get_work_path, kLive),
    FN("GET_INSTALL_PATH", "CHAR", 1, &sir_p_i, get_install_path, kLive),
    FN("GET_TYPE_SPACE", "INTEGER", 1, &sir_p_c, get_type_space, kLive),
    FN("USERENV", "CHAR", 1, &sir_p_c, get_userenv, kSession),
    FN("SYS_CONTEXT", "CHAR", 2, &sir_p_cc, sys_context, kSession),
    FN("FORMAT_GSTO_NOS", "CHAR", 1, &sir_p_i, format_gsto_nos, 0),
    FN("FORMAT_GSTO_NOS", "CHAR", 1, &sir_p_bin, format_gsto_nos, 0),
    FN("FORMAT_GSTO_NOS", "INTEGER", 2, &sir_p_ii, format_gsto_nos2, 0),
    FN("FORMAT_GSTO_NOS", "INTEGER", 2, &sir_p_bin_i, format_gsto_nos2, 0),
    FN("FORMAT_BINARY_TO_NUMBER", "CHAR", 5, &sir_p_bin_iicb, format_binary_to_number, 0),
};
#undef FN

// Taken from the table itself, so a new record is counted and gets its pointer without another
// edit.
constexpr int kMthdNum = sizeof sir_mthds / sizeof sir_mthds[0];

// The contribution record takes an array of pointers to records, not the records themselves. The
// constructor fills that array during static initialization; until it has run the pointers are
// null, so static constructors of other source files must not rely on them.
struct Ptrs {
  Method *p[kMthdNum];
  Ptrs() {
    for (int i = 0; i < kMthdNum; i++) p[i] = &sir_mthds[i];
  }
} sir_ptrs;

}  // namespace

// A const object at namespace scope has internal linkage by default; this extern declaration makes
// the definition below visible to other source files.
extern const RegContrib sysinfo_reg_contrib;
// Only methods are contributed here; the two null and 0 pairs are the empty operator and aggregate
// lists.
const RegContrib sysinfo_reg_contrib = {"SYSINFO", sir_ptrs.p, kMthdNum, nullptr, 0, nullptr, 0};
