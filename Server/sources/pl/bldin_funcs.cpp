// The table of built-in system routines and its look-up, SetStr and the
// system time the handlers share.
#include "pl/bldin_funcs.h"

#include <sys/time.h>

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "pl/bldin_admin.h"
#include "pl/bldin_bakplan.h"
#include "pl/bldin_crypto.h"
#include "pl/bldin_dynsql.h"
#include "pl/bldin_import.h"
#include "pl/bldin_lob.h"
#include "pl/bldin_policy.h"
#include "pl/bldin_raw.h"
#include "pl/bldin_session.h"
#include "pl/bldin_stats.h"
#include "pl/bldin_text.h"
#include "pl/bldin_util.h"
#include "sql/ddl_text.h"
#include "types/string/char_type.h"
#include "types/zpvar.h"

// Binds each external routine name to a C++ handler in one static table and answers questions
// about that table by linear scan. A look-up goes by name first (get_buildin_func); the handler
// address it yields is then the key for bldin_args_only and bldin_direct_fn, which decide whether
// and in which form SQL may call it directly. Rows whose work belongs to the services layer point
// at small entry functions that read a global function pointer at call time, so the table stays
// constant while those pointers are filled in at server start. Until a pointer is set, its routine
// can be looked up but raises an error when called.
SysFuncFn bldin_dump_table_fn = nullptr;
// Slot N serves the row bound to bldin_capture_entry<N>, so the installer must fill the slots in
// the order of the change-capture rows. The empty initialiser makes every slot null, which the
// entry function tests for.
SysFuncFn bldin_capture_fns[BLDIN_CAPTURE_FN_NUM] = {};
// Slot N is reached through bldin_job_entry<N> and belongs to bldin_job_names[N]. The slots start
// as null, so each job routine raises until its own slot is filled, independently of the others.
SysFuncFn bldin_job_fns[BLDIN_JOB_FN_NUM] = {};
// Three things must keep the same order: these names, the slots of bldin_job_fns and the template
// numbers in the job rows of buildin_funcs. For example, BLDIN_RUN_JOB is entry 29 here and
// bldin_job_entry<29> in the table. Inserting a name in the middle shifts all later numbers, and
// the compiler does not notice a mismatch; too few names would just leave null pointers at the
// end.
const char *const bldin_job_names[BLDIN_JOB_FN_NUM] = {
    "BLDIN_CREATE_JOB",
    "BLDIN_SET_SET_STR_ATTRIBUTE",
    "BLDIN_SET_SET_I4_ATTRIBUTE",
    "BLDIN_SET_SET_DT_ATTRIBUTE",
    "BLDIN_SET_SET_BOOL_ATTRIBUTE",
    "BLDIN_SET_JOB_STR_ARG_BY_ORD",
    "BLDIN_SET_JOB_STR_ARG_BY_NAME",
    "BLDIN_SET_JOB_I1_ARG_BY_ORD",
    "BLDIN_SET_JOB_I1_ARG_BY_NAME",
    "BLDIN_SET_JOB_I2_ARG_BY_ORD",
    "BLDIN_SET_JOB_I2_ARG_BY_NAME",
    "BLDIN_SET_JOB_I4_ARG_BY_ORD",
    "BLDIN_SET_JOB_I4_ARG_BY_NAME",
    "BLDIN_SET_JOB_I8_ARG_BY_ORD",
    "BLDIN_SET_JOB_I8_ARG_BY_NAME",
    "BLDIN_SET_JOB_R4_ARG_BY_ORD",
    "BLDIN_SET_JOB_R4_ARG_BY_NAME",
    "BLDIN_SET_JOB_R8_ARG_BY_ORD",
    "BLDIN_SET_JOB_R8_ARG_BY_NAME",
    "BLDIN_SET_JOB_NUM_ARG_BY_ORD",
    "BLDIN_SET_JOB_NUM_ARG_BY_NAME",
    "BLDIN_SET_JOB_BOOL_ARG_BY_ORD",
    "BLDIN_SET_JOB_BOOL_ARG_BY_NAME",
    "BLDIN_SET_JOB_TIME_ARG_BY_ORD",
    "BLDIN_SET_JOB_TIME_ARG_BY_NAME",
    "BLDIN_SET_JOB_DATE_ARG_BY_ORD",
    "BLDIN_SET_JOB_DATE_ARG_BY_NAME",
    "BLDIN_SET_JOB_DT_ARG_BY_ORD",
    "BLDIN_SET_JOB_DT_ARG_BY_NAME",
    "BLDIN_RUN_JOB",
    "BLDIN_GET_NEXT_RUNTIME",
    "BLDIN_GET_JOB_NEXT_RUNTIME",
    "BLDIN_ENABLE_JOB",
    "BLDIN_DISABLE_JOB",
    "BLDIN_DROP_JOB",
};

namespace {

// BLDIN_DUMP_TABLE runs the services layer's dump; 245 until it is there.
void bldin_dump_table_entry(SysFuncArgs *args, ZPVar *result) {
  // The pointer is tested on every call, so installing it later takes effect without touching the
  // table. There is no else branch: the call below relies on zp_raise not returning.
  if (bldin_dump_table_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  bldin_dump_table_fn(args, result);
}

// A change-capture row runs the services layer's routine; 245 until it is
// there.
template <int N>
void bldin_capture_entry(SysFuncArgs *args, ZPVar *result) {
  // N is fixed at compile time by the table row, so no range check is needed here as long as rows
  // use 0 to BLDIN_CAPTURE_FN_NUM - 1. Each N is a separate function with its own address, which
  // keeps the rows distinct for the look-ups by handler.
  if (bldin_capture_fns[N] == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  bldin_capture_fns[N](args, result);
}

// A job row runs the services layer's job routine; 245 until it is there.
template <int N>
void bldin_job_entry(SysFuncArgs *args, ZPVar *result) {
  // A slot left null raises only for its own routine. As with the capture rows, N must stay below
  // BLDIN_JOB_FN_NUM, here 0 to 34.
  if (bldin_job_fns[N] == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  bldin_job_fns[N](args, result);
}

// The families whose handlers are not built yet: a routine bound to one of
// them refuses every call.
void bldin_not_built(SysFuncArgs *, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

// Rows that give only a name and a handler get args_only false and lent null from the defaults in
// BuildinFunc. Set args_only only for a handler that meets the conditions stated there, because it
// lets SQL bypass the interpreter. Several names may share a handler, as the three bldin_raw_cast
// rows do; since the look-ups by address stop at the first such row, rows sharing a handler must
// carry the same flag and the same lent form. Names must be unique even when letter case is
// ignored, or the later row can be hidden.
const BuildinFunc buildin_funcs[] = {
    // Session control.
    {"BLDIN_KILL_TRANS", bldin_kill_trans},
    {"BLDIN_KILL_SESSION", bldin_kill_session},
    {"BLDIN_KILL_SESSION_TRANS", bldin_kill_session_trans},
    // Output, context and dynamic SQL.
    {"BLDIN_PUTLINE", bldin_putline},
    {"BLDIN_PARSE", bldin_parse},
    {"BLDIN_BIND", bldin_bind},
    {"BLDIN_BIND_BY_NAME", bldin_bind_by_name},
    {"BLDIN_EXECUTE", bldin_execute},
    {"BLDIN_EXEC_SQL", bldin_exec_sql},
    {"BLDIN_DEFINE_COLUMN", bldin_define_column},
    {"BLDIN_FETCH", bldin_fetch},
    {"BLDIN_GET", bldin_get},
    {"BLDIN_CLOSE_STMT", bldin_close_stmt},
    {"BLDIN_PARA_NAME_CMP", bldin_para_name_cmp},
    {"BLDIN_SET_CONTEXT", bldin_set_context},
    {"BLDIN_PRE_PARSE", bldin_pre_parse},
    // Full-text tokens.
    {"BLDIN_TOKENS1", bldin_tokens1},
    {"BLDIN_TOKENS2", bldin_tokens2},
    // Jobs.
    {"BLDIN_CREATE_JOB", bldin_job_entry<0>},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", bldin_job_entry<1>},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", bldin_job_entry<2>},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", bldin_job_entry<3>},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", bldin_job_entry<4>},
    {"BLDIN_SET_JOB_STR_ARG_BY_ORD", bldin_job_entry<5>},
    {"BLDIN_SET_JOB_STR_ARG_BY_NAME", bldin_job_entry<6>},
    {"BLDIN_SET_JOB_I1_ARG_BY_ORD", bldin_job_entry<7>},
    {"BLDIN_SET_JOB_I1_ARG_BY_NAME", bldin_job_entry<8>},
    {"BLDIN_SET_JOB_I2_ARG_BY_ORD", bldin_job_entry<9>},
    {"BLDIN_SET_JOB_I2_ARG_BY_NAME", bldin_job_entry<10>},
    {"BLDIN_SET_JOB_I4_ARG_BY_ORD", bldin_job_entry<11>},
    {"BLDIN_SET_JOB_I4_ARG_BY_NAME", bldin_job_entry<12>},
    {"BLDIN_SET_JOB_I8_ARG_BY_ORD", bldin_job_entry<13>},
    {"BLDIN_SET_JOB_I8_ARG_BY_NAME", bldin_job_entry<14>},
    {"BLDIN_SET_JOB_R4_ARG_BY_ORD", bldin_job_entry<15>},
    {"BLDIN_SET_JOB_R4_ARG_BY_NAME", bldin_job_entry<16>},
    {"BLDIN_SET_JOB_R8_ARG_BY_ORD", bldin_job_entry<17>},
    {"BLDIN_SET_JOB_R8_ARG_BY_NAME", bldin_job_entry<18>},
    {"BLDIN_SET_JOB_NUM_ARG_BY_ORD", bldin_job_entry<19>},
    {"BLDIN_SET_JOB_NUM_ARG_BY_NAME", bldin_job_entry<20>},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_ORD", bldin_job_entry<21>},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_NAME", bldin_job_entry<22>},
    {"BLDIN_SET_JOB_TIME_ARG_BY_ORD", bldin_job_entry<23>},
    {"BLDIN_SET_JOB_TIME_ARG_BY_NAME", bldin_job_entry<24>},
    {"BLDIN_SET_JOB_DATE_ARG_BY_ORD", bldin_job_entry<25>},
    {"BLDIN_SET_JOB_DATE_ARG_BY_NAME", bldin_job_entry<26>},
    {"BLDIN_SET_JOB_DT_ARG_BY_ORD", bldin_job_entry<27>},
    {"BLDIN_SET_JOB_DT_ARG_BY_NAME", bldin_job_entry<28>},
    {"BLDIN_RUN_JOB", bldin_job_entry<29>},
    {"BLDIN_GET_NEXT_RUNTIME", bldin_job_entry<30>},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", bldin_job_entry<31>},
    {"BLDIN_ENABLE_JOB", bldin_job_entry<32>},
    {"BLDIN_DISABLE_JOB", bldin_job_entry<33>},
    {"BLDIN_DROP_JOB", bldin_job_entry<34>},
    // LOB helpers.
    {"BLDIN_CLOB_GETLENGTH", bldin_clob_getlength},
    {"BLDIN_CLOB_TRIM", bldin_clob_unbuilt},
    {"BLDIN_CLOB_LTRIM", bldin_clob_unbuilt},
    {"BLDIN_CLOB_RTRIM", bldin_clob_unbuilt},
    {"BLDIN_CLOB_INSTR", bldin_clob_unbuilt},
    {"BLDIN_CLOB_SUBSTR", bldin_clob_unbuilt},
    {"BLDIN_CLOB_READ", bldin_clob_read},
    {"BLDIN_BLOB_GETLENGTH", bldin_blob_getlength},
    {"BLDIN_BLOB_READ", bldin_blob_read},
    // RAW functions.
    {"BLDIN_RAW_BIT_AND", bldin_raw_bit_and, true},
    {"BLDIN_RAW_COMPLEMENT", bldin_raw_complement, true},
    {"BLDIN_RAW_BIT_OR", bldin_raw_bit_or, true},
    {"BLDIN_RAW_BIT_XOR", bldin_raw_bit_xor, true},
    {"BLDIN_DOUBLE2RAW", bldin_double2raw, true},
    {"BLDIN_FLOAT2RAW", bldin_float2raw, true},
    {"BLDIN_INTEGER2RAW", bldin_integer2raw, true},
    {"BLDIN_NUMERIC2RAW", bldin_numeric2raw, true},
    {"BLDIN_RAW2DOUBLE", bldin_raw2double, true},
    {"BLDIN_RAW2FLOAT", bldin_raw2float, true},
    {"BLDIN_RAW2INTEGER", bldin_raw2integer, true},
    {"BLDIN_RAW2NUMERIC", bldin_raw2numeric, true},
    {"BLDIN_RAW2NVARCHAR2", bldin_raw_cast, true, bldin_raw_cast_lent},
    {"BLDIN_VARCHAR22RAW", bldin_raw_cast, true, bldin_raw_cast_lent},
    {"BLDIN_RAW2VARCHAE2", bldin_raw_cast, true, bldin_raw_cast_lent},
    {"BLDIN_RAW_COMPARE", bldin_raw_compare, true},
    {"BLDIN_RAW_CONCAT", bldin_raw_concat, true},
    {"BLDIN_RAW_CONVERT", bldin_raw_convert, true},
    {"BLDIN_RAW_COPYS", bldin_raw_copys, true},
    {"BLDIN_RAW_LENGTH", bldin_raw_length, true},
    {"BLDIN_RAW_OVERLAY", bldin_raw_overlay, true},
    {"BLDIN_RAW_REVERSE", bldin_raw_reverse, true},
    {"BLDIN_RAW_SUBSTR", bldin_raw_substr, true, bldin_raw_substr_lent},
    {"BLDIN_RAW_TRANSLATE", bldin_raw_translate, true},
    {"BLDIN_RAW_TRANSLITERATE", bldin_raw_transliterate, true},
    {"BLDIN_RAW_XRANGE", bldin_raw_xrange, true},
    // Statistics.
    {"BLDIN_ANALYZE_TABLE", bldin_analyze_table},
    {"BLDIN_SET_STAT_INFO", bldin_set_stat_info},
    {"BLDIN_SET_ANALYZE_SCHEME", bldin_set_analyze_scheme},
    {"BLDIN_SET_ANALYZE_PARAM", bldin_set_analyze_param},
    {"BLDIN_SET_ANALYZE_OPTIMIZE", bldin_set_analyze_optimize},
    {"BLDIN_SET_ANALYZE_COLUMNS", bldin_set_analyze_columns},
    {"BLDIN_GET_STAT_INFO", bldin_get_stat_info},
    // Self-tests, checks, storage and miscellany.
    {"BLDIN_TEST_SCHED1", bldin_test_sched1},
    {"BLDIN_TEST_PING_PONG1", bldin_test_ping_pong1},
    {"BLDIN_TEST_PING_PONG2", bldin_test_ping_pong2},
    {"BLDIN_TEST_PING_PONG3", bldin_test_ping_pong3},
    {"BLDIN_TEST_MSG_SEND1", bldin_test_msg_send1},
    {"BLDIN_TEST_MSG_SEND2", bldin_test_msg_send2},
    {"BLDIN_TEST_MSG_SEND3", bldin_test_msg_send3},
    {"BLDIN_TEST_RPC_SEND", bldin_test_rpc_send},
    {"BLDIN_TEST_ANY", bldin_test_any},
    {"BLDIN_TEST_FUNCTION_EXECUTE", bldin_test_function_execute},
    {"BLDIN_CHECK_INDEX", bldin_check_index},
    {"BLDIN_MIGRATE_STORE", bldin_migrate_store},
    {"BLDIN_INVALID_STORE", bldin_invalid_store},
    {"BLDIN_GET_OV_BLK", bldin_get_ov_blk},
    {"BLDIN_INVALID_SPACE", bldin_invalid_space},
    {"BLDIN_GET_TIME", bldin_get_time},
    {"BLDIN_FORMAT_ERROR_BACKTRACE", bldin_format_error_backtrace},
    {"BLDIN_OPEN_TABLE", bldin_open_table},
    {"BLDIN_ELIMINATE_LRU_BUFFER", bldin_eliminate_lru_buffer},
    {"BLDIN_FILE_LIST", dbms_file_list},
    // Table import.
    {"BLDIN_IMPORT_TABLE_FROM_TXT", bldin_import_from_txt},
    {"BLDIN_IMPORT_TABLE_FROM_NET", bldin_import_from_net},
    // Change capture.
    {"BLDIN_CREATE_MODIFY_SOURCE", bldin_capture_entry<0>},
    {"BLDIN_DROP_MODIFY_SOURCE", bldin_capture_entry<1>},
    {"BLDIN_CREATE_SUBSCRIBER", bldin_capture_entry<2>},
    {"BLDIN_DROP_SUBSCRIBER", bldin_capture_entry<3>},
    {"BLDIN_SWITCH_FILE", bldin_capture_entry<4>},
    {"BLDIN_POLL_MODIFY_DATA", bldin_capture_entry<5>},
    // DDL text.
    {"BLDIN_GET_DDL", bldin_get_ddl},
    {"BLDIN_GET_DDL_P3", bldin_get_ddl_p3},
    {"BLDIN_GET_DDL_INDEX", bldin_get_ddl_index},
    // Export to SQL text.
    {"BLDIN_DUMP_TABLE", bldin_dump_table_entry},
    // Global store migration.
    {"BLDIN_MIGRATE_STORAGE", bldin_not_built},
    // Backup plans.
    {"BLDIN_BAK_CREATE_PLAN", bldin_bak_create_plan},
    {"BLDIN_BAK_MODIFY_PLAN_STATE", bldin_bak_modify_plan_state},
    {"BLDIN_BAK_DROP_PLAN", bldin_bak_drop_plan},
    {"BLDIN_BAK_ADD_BAK_ITEM", bldin_bak_add_bak_item},
    {"BLDIN_BAK_ADD_INC_ITEM", bldin_bak_add_inc_item},
    {"BLDIN_BAK_ADD_EXP_ITEM", bldin_bak_add_exp_item},
    {"BLDIN_BAK_ADD_FILE_ITEM", bldin_bak_add_file_item},
    {"BLDIN_BAK_DROP_ITEM_BY_NO", bldin_bak_drop_item_by_no},
    {"BLDIN_BAK_DROP_ITEM_BY_OBJNAME", bldin_bak_drop_item_by_objname},
    {"BLDIN_BAK_MODIFY_PLAN_CURR_ITEM", bldin_bak_modify_plan_curr_item},
    {"BLDIN_BAK_MODIFY_ITEM_RUN_TIME", bldin_bak_modify_item_run_time},
    // Cryptography and random values.
    {"BLDIN_ENCRYPT1", bldin_encrypt1, true},
    {"BLDIN_ENCRYPT_LOB", bldin_encrypt_lob},
    {"BLDIN_DECRYPT1", bldin_decrypt1, true},
    {"BLDIN_DECRYPT_LOB", bldin_decrypt_lob},
    {"BLDIN_RAW_HASH", bldin_raw_hash, true},
    {"BLDIN_LOB_HASH", bldin_lob_hash},
    {"BLDIN_RAW_HMAC", bldin_raw_hmac, true},
    {"BLDIN_LOB_HMAC", bldin_lob_hmac},
    {"BLDIN_RANDOM_BYTES", bldin_random_bytes},
    {"BLDIN_RANDOM_INTEGER", bldin_random_integer},
    {"BLDIN_RANDOM_NUMBER", bldin_random_number},
    // Row-level security policies.
    {"BLDIN_ADD_POLICY", bldin_add_policy},
    {"BLDIN_ENABLE_POLICY", bldin_enable_policy},
    {"BLDIN_DROP_POLICY", bldin_drop_policy},
    {nullptr, nullptr},
};
// The closing row of nulls is taken off: 154 array elements give 153. The count follows the table
// by itself when rows are added, provided the null row stays last and single.
const int buildin_func_num = static_cast<int>(sizeof buildin_funcs / sizeof buildin_funcs[0]) - 1;

namespace {

// Equal names: ASCII letters folded on both sides when fold, else byte for
// byte; nothing else is folded.
bool bldin_name_eq(const char *a, const char *b, bool fold) {
  // No length is needed: the loop ends at the first difference or at the shared terminator, so
  // neither pointer runs past its NUL. Both arguments must be non-null and NUL-terminated.
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (fold) {
      // Upper case lies 32 below lower case in ASCII, so 'a' (97) becomes 'A' (65). Bytes of 128
      // and up fall outside the range, which leaves multibyte characters untouched.
      if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
      if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    }
    // This must come before the end test. With "BLDIN_GET" against "BLDIN_GET_DDL", the tenth
    // bytes are NUL and '_', so the answer is false here; testing for the end first would accept a
    // prefix.
    if (x != y) return false;
    // Both bytes are equal at this point, so one NUL means both names ended together.
    if (x == 0) return true;
  }
}

}  // namespace

// A non-null answer means only that the name has a row. Names bound to handlers that refuse every
// call are found too, and the error appears when the handler runs.
SysFuncFn get_buildin_func(const char *name) {
  if (name == nullptr) return nullptr;
  // Read anew for each look-up rather than cached. With folding on, "bldin_get" finds BLDIN_GET;
  // with it off, only the exact upper-case spelling does.
  const bool fold = g_cata_caps != 0;
  for (int i = 0; i < buildin_func_num; i++) {
    const char *n = buildin_funcs[i].name;
    if (n != nullptr && bldin_name_eq(n, name, fold)) return buildin_funcs[i].fn;
  }
  return nullptr;
}

// The key is the handler's address, not a name. Lent forms are not in the fn column, so passing
// bldin_raw_substr_lent gives false although its row is marked.
bool bldin_args_only(SysFuncFn fn) {
  if (fn == nullptr) return false;
  for (int i = 0; i < buildin_func_num; i++)
    if (buildin_funcs[i].fn == fn) return buildin_funcs[i].args_only;
  return false;
}

// Three outcomes: bldin_raw_substr gives bldin_raw_substr_lent, bldin_raw_length has no lent form
// and gives itself, and bldin_get_time is not marked and gives null. A caller that gets a lent
// form takes on the copying duty described at BuildinFunc::lent.
SysFuncFn bldin_direct_fn(SysFuncFn fn) {
  if (fn == nullptr) return nullptr;
  for (int i = 0; i < buildin_func_num; i++) {
    const BuildinFunc &row = buildin_funcs[i];
    if (row.fn != fn) continue;
    // Checked before lent, so a lent form on an unmarked row would have no effect.
    if (!row.args_only) return nullptr;
    return row.lent != nullptr ? row.lent : fn;
  }
  // A handler that is in no row gets the same null as an unmarked one; callers cannot tell the two
  // apart.
  return nullptr;
}

const void *bldin_set_str(ZPVar *var, const void *bytes, int len) {
  SetData(var, bytes, len);
  // The address is fetched after the store because SetData may place the bytes inside the cell or
  // in a new buffer. It points into var's storage, so it holds only until var is changed, moved or
  // cleared.
  return var_data(var);
}

// This is wall-clock time, which can jump when the system clock is set, so a difference of two
// readings may even be negative.
int64_t get_sys_time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // The zone offset is added to the seconds, so it is in seconds too. With 1000 s, 5 µs and an
  // offset of 3600 the result is 4600 * 1000000 + 5 = 4600000005. Widening to 64 bits first
  // matters, as such a product already exceeds 32 bits. The result is local time, not a plain Unix
  // timestamp, unless the offset is 0.
  return (static_cast<int64_t>(tv.tv_sec) + g_sys_timez) * 1000000 + tv.tv_usec;
}
