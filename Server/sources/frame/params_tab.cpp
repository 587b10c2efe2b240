// The parameter table: one row per parameter of zept.ini, in file order, with
// heading rows that group the file. The allowed-value lists are built before
// main by this unit's static initialisation.
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"

// clang-format off
int listen_port = 5138;
// Each variable starts with the value that its row in g_var repeats as text: 100 here, "100"
// there. Code that runs before settings are applied sees the initialiser, so a new default has to
// be changed in both places. The row's description gives this timeout in seconds.
int nio_timeout = 100;
int login_timeout = 30;
// Declared bool, so its row carries the letter 'b'. The letter has to follow the C++ type: storing
// through this address as an int would write four bytes where typically one belongs and overwrite
// whatever lies next to it.
bool use_std_nio = true;
// Counted in seconds: the default is one hour and the row's ceiling of 86400 is one day. Zero
// stands for no limit, so a test of idle time against this value has to handle 0 first, or each
// session would count as expired at once.
int max_idle_time = 3600;
// String parameters are pointers that start out at a literal. A new value has to replace the
// pointer; writing through it, or freeing the initial pointer, would be undefined behaviour.
const char *def_timezone = "GMT+08:00";
// The allowed list in its row has a single entry, a line of sample formats ending in "etc.". The
// default is not equal to that entry, so the list serves as a hint to the reader and an exact
// match against it would refuse even the default.
const char *def_timefmt = "YYYY-MM-DD HH24:MI:SS";
// As with def_timefmt, the row's one list entry is descriptive text that names several character
// sets and points to "show charsets". "GBK" occurs inside that text but does not equal it.
const char *def_charset = "GBK";
bool send_warning = true;
int conn_fail_cnt = 3;
// The number of iterations for the password digest. More rounds make each digest proportionally
// slower to compute: going from 4096 to 40960 costs about ten times the work per login check.
int pwd_hash_rounds = 4096;
// Zero means that active connections are not limited, which is also the default. A comparison such
// as count >= max_act_conn_num therefore needs a separate test for 0, as it would otherwise hold
// for the very first connection.
int max_act_conn_num = 0;
// Unlike max_act_conn_num, this limit has no "unlimited" setting: its row starts at 1.
int max_conn_num = 1024;
// Zero means no limit per user. With the defaults, one user may hold 1000 sessions; if each takes
// a connection, only 24 of the 1024 in max_conn_num remain for everybody else.
int session_per_user = 1000;
// Seconds, with -1 standing for the system's own default. Zero is a different setting from -1, so
// a test for "less than or equal to 0" would merge two cases that the row keeps apart.
int keepalive_idle = 0;
int min_pass_len = 8;
// One of 1, 2, 3 or 4, given as a list. Its row leaves the numeric bounds at 0 and 0, which the
// default 2 would fail, so a row with a list has to be checked against the list and not against
// the bounds.
int pass_mode = 2;
// The three minimum counts from here on default to 0, which asks for no characters of that kind.
// Each has its own row and range, so raising one leaves the others and min_pass_len as they are.
int min_pass_number = 0;
int min_pass_mixed_case = 0;
int min_pass_special_char = 0;
bool pass_username_check = true;
bool weak_pass_dictionary = true;
bool mtls_enable = false;
int thd_bind_mode = 0;
// The row for task_idle_return_ms sits among these thread settings although that variable is not
// defined in this block; its default text is "60000", one minute in milliseconds.
int task_thd_num = 16;
int tcp_thd_num = 1;
int rsync_thd_num = 8;
int rtran_thd_num = 8;
int max_parallel = 1;
int cata_parti_num = 32;
// The row gives a range, 1024 to 131072, and not a list of powers of two. A value such as 5000 is
// within it, so code that picks a bucket with a bit mask would have to round first; a remainder
// works for any size. The same holds for lock_hash_size.
int cata_hash_size = 8192;
int lock_hash_size = 8192;
// Megabytes, as for the other sizes in this group marked (M). Bytes have to be computed in 64
// bits: 256 M is 268435456 and fits an int, but 2048 M is 2147483648 and already overflows it,
// while the row admits values up to 2147483647.
int data_buff_mem = 256;
int swap_buff_mem = 128;
int system_sga_mem = 128;
bool ena_share_sga = true;
int xlog_buff_mem = 32;
// A number of buckets, not a size in memory; max_hash_mem bounds the memory of a single table.
// With both defaults, 32 M spread over 3000000 buckets is about 11 bytes each, so whichever limit
// is reached first depends on the size of a bucket.
int max_hash_size = 3000000;
// The row accepts 1 up to the same ceiling as max_hash_size, 134217728. The two are separate rows
// with separate ranges, so a change to either should be weighed against the other.
int min_hash_size = 100;
int max_hash_mem = 32;
// The default is also the lowest value in the row, so this parameter can only be raised. The range
// up to 256 includes values that are not powers of two, such as 17.
int hash_parti_num = 16;
// Megabytes, at most 4095. That ceiling is 4293918720 bytes, which still fits an unsigned 32-bit
// number, whereas 4096 M would be exactly 2 to the power 32 and wrap to 0. It does not fit a
// signed int, so the product needs a wider type.
int max_malloc_once = 512;
// Megabytes of working memory for a task, 0 for no limit. With the defaults, two allocations of
// the largest size in max_malloc_once, 512 M each, use up the whole 1024 M.
int max_task_mem = 1024;
int def_optimize_mode = 0;
bool enable_histogram = false;
int def_optimize_level = 3;
bool def_nulls_first = false;
// Counted per session, and 100 is the lowest value the row accepts. The total grows with the
// sessions: 1000 sessions at the default may keep 100000 prepared statements between them.
int max_prepare_num = 100;
int prepare_param_num = 2048;
// Zero lies in the row's range, but its description gives 0 no special meaning, unlike parameters
// marked as unlimited at 0. The same is true of max_loop_num, so "no limit" should not be assumed
// for either.
int max_cursor_num = 100;
bool prepare_reuse = true;
bool supple_prepare_sql = false;
int max_loop_num = 100000;
int proc_reuse_cnt = 1;
int function_stack_size = 1024;
// The row text describes postponing the uniqueness check. It is a separate switch from
// check_unique_mode, which selects between modes 1 and 2.
bool delay_check_unique = false;
bool str_trunc_warning = false;
// A directory name relative to the work directory, not a full path; ext_table_dir works the same
// way. The two defaults differ, which keeps file tables and external table files apart.
const char *file_table_dir = "FTABLES";
const char *ext_table_dir = "EXTTABLES";
// How often an index build is tried again when a cluster node fails. Zero is accepted and leaves
// just the first attempt.
int idx_build_retries = 3;
// A switch for tests: an online index build waits before its scan for as long as the file
// IDX_BUILD.HOLD exists in the work directory. With this on, a file left behind holds the build up
// until somebody removes it.
bool idx_build_hold = false;
bool enable_lob_in_row = true;
// Changes what stored and compared data means: when true, an empty string counts as null, so a
// comparison with '' no longer yields true under SQL's null rules. Switching it on an existing
// database can change the results of queries.
bool def_empty_str_as_null = false;
bool auto_use_eje = false;
// A cost, despite the spelling: the row describes it as the cost threshold for automatic parallel
// execution. Its range starts at -1, so the comparison has to be signed. The name string in the
// row carries the same spelling, and renaming the variable alone would not rename the parameter.
int auto_eje_cast = 10000;
int auto_eje_parallel = 4;
bool enable_eje_big_block = false;
int para_eje_seqscan_num = 2;
bool cata_case_sensitive = false;
// Either 1 or 2; 0 is not in the list. A zeroed or unset copy of this setting is therefore not a
// valid mode. The same applies to transaction_model and analyze_mode.
int check_unique_mode = 2;
// Milliseconds, so the default waits two seconds for a DDL lock. login_timeout and node_dead_delay
// are in seconds and checkpoint_delay is in minutes, so these values cannot be compared or passed
// on without conversion.
int ddl_timeout = 2000;
int tab_rebuild_limit = 10;
bool use_index_order = false;
// The row accepts values down to -10000, as it does for idx_join_cost. Cost sums that include
// either one have to stay signed, since an unsigned total would turn a small negative cost into a
// huge one.
int iscan_ini_cost = 200;
int idx_join_cost = 200;
// When true, a sequential scan passes over damaged blocks and goes on, so a query can succeed with
// rows missing from its result. The default of false keeps such damage visible.
bool seqscan_skip_err = false;
bool enable_find_synonym = true;
bool support_global_tab = false;
int idx_delay_del_limit = 0;
bool enable_sys_name_idx = false;
bool enable_btidx_rand_scan = true;
bool enable_stream_import = true;
// One of 0, 1 or 2, chosen from a list. Here 0 is a real mode and the default, so it must not be
// read as "not set".
int stream_import_error = 0;
int select_table_num = 12;
int def_index_row_length = 1024;
int week_mode = 0;
int group_concat_max_len = 1024;
// Megabytes, so the default allows a statement of 2097152 bytes. The ceiling of 1024 M is
// 1073741824 bytes and still fits an int, but doubling that for a buffer would not.
int max_sql_size = 2;
bool backslash_escapes = false;
bool error_for_division_zero = true;
bool auto_set_timestamp = true;
bool trim_arg_tail_blank = false;
// The number of copies, from the list 1, 2 and 3. safely_copy_num has the same list and a lower
// default, 2, and the two are set independently, so a change to one calls for a look at the other.
int default_copy_num = 3;
int safely_copy_num = 2;
bool enable_read_copy2 = false;
int max_hotspot_num = 256;
// Megabytes per storage chunk. Together with block_size this fixes how many blocks a chunk holds:
// 8 M divided by 8192 bytes is 1024 blocks, and with blocks of 16384 bytes it is 512.
int size_per_chunk = 8;
// Bytes, limited to 2048, 4096, 8192 and 16384. A list is used instead of a range because values
// in between, such as 5000, are not allowed; each entry is a power of two.
int block_size = 8192;
// A percentage of the block kept in reserve: 15 percent of 8192 bytes is 1228 after integer
// division. The ceiling is 99, so the reserve cannot take up the whole block.
int block_pctfree = 15;
int init_data_space_num = 4;
int init_temp_space_num = 2;
int init_undo_space_num = 2;
int def_data_space_size = 256;
int def_temp_space_size = 256;
int def_undo_space_size = 256;
int def_redo_file_size = 500;
// Megabytes added each time a data file is extended. Growing a file from 256 M to 512 M takes four
// steps of 64 M, and the row allows no step smaller than that.
int def_file_step_size = 64;
// Megabytes, with -1 for no limit. The -1 has to be tested before any comparison, because "size >
// limit" is true for every size when the limit is -1. max_file_size uses the same convention.
int max_temp_space_size = -1;
int max_file_size = -1;
bool auto_extend_dfile = false;
int store_drop_delay = 16;
int store_maint_span = 0;
bool enable_store_migrate = false;
bool ov_reuse = false;
int index_preload_cnt = 10000;
int data_file_append_mode = 0;
int ioerr_report_mode = 1;
bool datafile_use_aio = true;
int write_back_thd_num = 10;
// The number of blocks for write-back, not megabytes. At the default block size, 32 blocks come to
// 256 KB.
int max_write_back_num = 32;
// An int with the modes 0, 1 and 2, while datafile_write_through and redo_write_through are plain
// switches. Treating it as a bool would make modes 1 and 2 the same.
int catalog_write_through = 2;
bool datafile_write_through = true;
bool datafile_random_access = false;
bool redo_write_through = false;
int cache_undo_wrt = 1;
int data_persistence = 0;
int major_retry_num = 20;
int gstore_pick_mode = 1;
int major_control_mode = 0;
// When true, a commit waits until its log is on disk. When false, the client gets its confirmation
// earlier, and a crash in between can lose a commit that was already reported as done. The setting
// trades durability for speed and leaves no trace in the confirmation itself.
bool strictly_commit = true;
bool def_auto_commit = true;
int def_iso_level = 1;
// Counted in modified rows per transaction, 0 for no limit. A bulk change of 10001 rows in one
// transaction exceeds the default, so it has to be split up or the limit raised.
int max_trans_modify = 10000;
int dlock_check_delay = 3000;
int checkpoint_delay = 15;
// When true, the server ends on a redo log error instead of running on without a log it can rely
// on for recovery.
bool exit_when_redo_err = true;
// When true, start-up leaves out the rollback step, so changes of transactions that were
// unfinished when the server stopped are not undone at that point.
bool skip_boot_rollback = false;
// Milliseconds before undo space is released, three seconds by default and at most 86400000, which
// is one day. A longer delay keeps old undo data available longer and ties up more undo space.
int undo_delay_free = 3000;
int node_dead_delay = 30;
bool enable_node_degrade = true;
int transaction_model = 1;
// Megabytes. With a buffer of 32 M from translog_buff_size, the default file takes eight full
// buffers; raising the buffer alone lowers that ratio.
int translog_file_size = 256;
int translog_buff_size = 32;
int translog_buff_gnum = 32;
int modify_log_parti_num = 8;
int modify_log_pice_len = 100;
int ignore_when_meta_err = 2;
int trigger_modify_log_level = 1;
int max_allow_lob_len = 10;
int log_archive_mode = 0;
bool log_supplement = false;
bool enable_recycle = false;
bool reg_command = false;
bool reg_ddl = false;
int error_level = 3;
// Megabytes per log file. Together with errlog_keep_num it bounds the disk space used: 20 rotated
// files of 100 M are about 2000 M for each kind of log.
int errlog_size = 100;
int errlog_keep_num = 20;
bool trace_login = true;
bool core_dump = false;
bool is_zh = false;
// Milliseconds, where 0 turns the slow statement log off. A test of "elapsed >= slow_sql_time"
// without a check for 0 would do the opposite and log every statement.
int slow_sql_time = 0;
bool enable_audit = false;
int security_level = 0;
bool enable_analyze = true;
// Bounded in its row by the texts "00:00:00" and "23:59:59". Text order matches time order only
// while each part has two digits: "2:00:00" sorts after "23:59:59", because ':' comes after '3' in
// ASCII.
const char *analyze_time = "02:00:00";
int analyze_threshold = 10;
int analyze_mode = 1;
int analyze_level = 2;
int histogram_bucket = 0;
// An int, not a bool, in spite of its name. Its row has the letter 'i' and a range from 0 to
// 2147483647, so values above 1 are accepted and have to survive being stored and shown.
int enable_monitor = 1;
int debug_flag = 0;
int def_identity_mode = 0;
int def_group_by_mode = 0;
// One of four texts listed in the row. Compare it by content: the pointer here and the list entry
// "NONE" are separate literals that need not share an address.
const char *def_compatible_mode = "NONE";
int def_order_by_mode = 0;
bool use_old_product_name = false;
bool use_sys_object_name = false;
bool zone_enable = false;
// Either 1 or 2, like free_zone_level. Both hold a valid level even while zone_enable is false, so
// a nonzero level does not show that zones are in use; zone_enable has to be tested.
int zone_level = 2;
int free_zone_level = 1;

// A row holds the name, the variable's address, a rule (type letter, numeric bounds, text bounds,
// list length, list), the default as text, a number and a description. Heading rows have the
// letter 't', an empty name and null pointers for variable and default, so loops have to skip them
// before using either; g_var_num counts them too. The list length must equal the first argument of
// make_ival_list or make_sval_list. Since those calls may run during static initialisation,
// initialisers in other units cannot count on finding the rows filled in.
GlobalVar g_var[] = {
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "网络侦听设置"},
  {"listen_port", &listen_port, {'i', 1024, 65535, nullptr, nullptr, 0, nullptr}, "5138", 5, "侦听端口"},
  {"nio_timeout", &nio_timeout, {'i', 10, 10000, nullptr, nullptr, 0, nullptr}, "100", 5, "网络读写超时(秒)"},
  {"login_timeout", &login_timeout, {'i', 10, 300, nullptr, nullptr, 0, nullptr}, "30", 3, "登录超时(秒)"},
  {"use_std_nio", &use_std_nio, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 5, "使用标准网络收发方式"},
  {"max_idle_time", &max_idle_time, {'i', 0, 86400, nullptr, nullptr, 0, nullptr}, "3600", 3, "会话最大空闲时间(秒,0不限)"},
  {"def_timezone", &def_timezone, {'s', 0, 0, "GMT-12:59", "GMT+14:59", 0, nullptr}, "GMT+08:00", 3, "缺省时区"},
  {"def_timefmt", &def_timefmt, {'s', 0, 0, nullptr, nullptr, 1, make_sval_list(1, "YYYY-MM-DD HH24:MI:SS,YYYYMMDDHH24MISS,etc.")}, "YYYY-MM-DD HH24:MI:SS", 3, "缺省日期时间格式"},
  {"def_charset", &def_charset, {'s', 0, 0, nullptr, nullptr, 1, make_sval_list(1, "UTF8,GBK,GB18030,BINARY,etc.For details see show charsets")}, "GBK", 3, "缺省客户端字符集"},
  {"send_warning", &send_warning, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "向客户端发送警告"},
  {"conn_fail_cnt", &conn_fail_cnt, {'i', 2, 100, nullptr, nullptr, 0, nullptr}, "3", 3, "允许连续登录失败次数"},
  {"pwd_hash_rounds", &pwd_hash_rounds, {'i', 1000, 10000000, nullptr, nullptr, 0, nullptr}, "4096", 3, "口令摘要迭代次数"},
  {"max_act_conn_num", &max_act_conn_num, {'i', 0, 1024, nullptr, nullptr, 0, nullptr}, "0", 5, "最大活动连接数(0不限)"},
  {"max_conn_num", &max_conn_num, {'i', 1, 10000, nullptr, nullptr, 0, nullptr}, "1024", 3, "最大连接数"},
  {"session_per_user", &session_per_user, {'i', 0, 10000, nullptr, nullptr, 0, nullptr}, "1000", 3, "每用户最大会话数(0不限)"},
  {"keepalive_idle", &keepalive_idle, {'i', -1, 32767, nullptr, nullptr, 0, nullptr}, "0", 3, "TCP保活空闲时间(秒,-1系统缺省)"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "系统安全"},
  {"min_pass_len", &min_pass_len, {'i', 2, 127, nullptr, nullptr, 0, nullptr}, "8", 3, "口令最小长度"},
  {"pass_mode", &pass_mode, {'i', 0, 0, nullptr, nullptr, 4, make_ival_list(4, 1, 2, 3, 4)}, "2", 3, "口令复杂度模式"},
  {"min_pass_number", &min_pass_number, {'i', 0, 127, nullptr, nullptr, 0, nullptr}, "0", 3, "口令最少数字个数"},
  {"min_pass_mixed_case", &min_pass_mixed_case, {'i', 0, 63, nullptr, nullptr, 0, nullptr}, "0", 3, "口令最少大小写字母个数"},
  {"min_pass_special_char", &min_pass_special_char, {'i', 0, 127, nullptr, nullptr, 0, nullptr}, "0", 3, "口令最少特殊字符个数"},
  {"pass_username_check", &pass_username_check, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "口令不得包含用户名"},
  {"weak_pass_dictionary", &weak_pass_dictionary, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "使用弱口令字典检查"},
  {"mtls_enable", &mtls_enable, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 5, "启用双向TLS认证"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "系统并行度设置"},
  {"thd_bind_mode", &thd_bind_mode, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 5, "线程绑定NUMA节点模式"},
  {"task_thd_num", &task_thd_num, {'i', 4, 10000, nullptr, nullptr, 0, nullptr}, "16", 5, "任务线程数"},
  {"tcp_thd_num", &tcp_thd_num, {'i', 1, 32, nullptr, nullptr, 0, nullptr}, "1", 5, "网络接收线程数"},
  {"task_idle_return_ms", &task_idle_return_ms, {'i', 100, 86400000, nullptr, nullptr, 0, nullptr}, "60000", 5, "扩展任务线程空闲退出时间(毫秒)"},
  {"rsync_thd_num", &rsync_thd_num, {'i', 1, 256, nullptr, nullptr, 0, nullptr}, "8", 5, "数据同步线程数"},
  {"rtran_thd_num", &rtran_thd_num, {'i', 1, 256, nullptr, nullptr, 0, nullptr}, "8", 5, "远程事务线程数"},
  {"max_parallel", &max_parallel, {'i', 1, 1024, nullptr, nullptr, 0, nullptr}, "1", 5, "最大并行度"},
  {"cata_parti_num", &cata_parti_num, {'i', 1, 256, nullptr, nullptr, 0, nullptr}, "32", 5, "系统表缓存分区数"},
  {"cata_hash_size", &cata_hash_size, {'i', 1024, 131072, nullptr, nullptr, 0, nullptr}, "8192", 5, "系统表缓存哈希表大小"},
  {"lock_hash_size", &lock_hash_size, {'i', 1024, 131072, nullptr, nullptr, 0, nullptr}, "8192", 5, "锁哈希表大小"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "系统缓冲区设置"},
  {"data_buff_mem", &data_buff_mem, {'i', 8, 2147483647, nullptr, nullptr, 0, nullptr}, "256", 5, "数据缓冲区大小(M)"},
  {"swap_buff_mem", &swap_buff_mem, {'i', 64, 1048576, nullptr, nullptr, 0, nullptr}, "128", 5, "交换缓冲区大小(M)"},
  {"system_sga_mem", &system_sga_mem, {'i', 32, 2147483647, nullptr, nullptr, 0, nullptr}, "128", 5, "共享内存池大小(M)"},
  {"ena_share_sga", &ena_share_sga, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 5, "共享内存池块按数据块大小共享"},
  {"xlog_buff_mem", &xlog_buff_mem, {'i', 1, 1024, nullptr, nullptr, 0, nullptr}, "32", 5, "重做日志缓冲区大小(M)"},
  {"max_hash_size", &max_hash_size, {'i', 1048576, 134217728, nullptr, nullptr, 0, nullptr}, "3000000", 3, "哈希表最大桶数"},
  {"min_hash_size", &min_hash_size, {'i', 1, 134217728, nullptr, nullptr, 0, nullptr}, "100", 3, "哈希表最小桶数"},
  {"max_hash_mem", &max_hash_mem, {'i', 32, 1048576, nullptr, nullptr, 0, nullptr}, "32", 5, "单个哈希表最大内存(M)"},
  {"hash_parti_num", &hash_parti_num, {'i', 16, 256, nullptr, nullptr, 0, nullptr}, "16", 3, "哈希分区数"},
  {"max_malloc_once", &max_malloc_once, {'i', 64, 4095, nullptr, nullptr, 0, nullptr}, "512", 3, "单次内存分配最大值(M)"},
  {"max_task_mem", &max_task_mem, {'i', 0, 1048576, nullptr, nullptr, 0, nullptr}, "1024", 3, "任务工作内存上限(M,0不限)"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "SQL引擎设置"},
  {"def_optimize_mode", &def_optimize_mode, {'i', 0, 2147483647, nullptr, nullptr, 0, nullptr}, "0", 3, "缺省优化模式"},
  {"enable_histogram", &enable_histogram, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "启用直方图"},
  {"def_optimize_level", &def_optimize_level, {'i', 0, 3, nullptr, nullptr, 0, nullptr}, "3", 3, "缺省优化级别"},
  {"def_nulls_first", &def_nulls_first, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "空值缺省排在前面"},
  {"max_prepare_num", &max_prepare_num, {'i', 100, 2097152, nullptr, nullptr, 0, nullptr}, "100", 3, "每会话最大预备语句数"},
  {"prepare_param_num", &prepare_param_num, {'i', 1, 32767, nullptr, nullptr, 0, nullptr}, "2048", 3, "预备语句最大参数个数"},
  {"max_cursor_num", &max_cursor_num, {'i', 0, 10000, nullptr, nullptr, 0, nullptr}, "100", 3, "每会话最大游标数"},
  {"prepare_reuse", &prepare_reuse, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "重用预备语句"},
  {"supple_prepare_sql", &supple_prepare_sql, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "补充预备语句文本"},
  {"max_loop_num", &max_loop_num, {'i', 0, 2147483647, nullptr, nullptr, 0, nullptr}, "100000", 3, "过程最大循环次数"},
  {"proc_reuse_cnt", &proc_reuse_cnt, {'i', 0, 10000, nullptr, nullptr, 0, nullptr}, "1", 3, "过程重用次数"},
  {"function_stack_size", &function_stack_size, {'i', 100, 100000, nullptr, nullptr, 0, nullptr}, "1024", 5, "函数调用栈大小"},
  {"delay_check_unique", &delay_check_unique, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "延迟检查唯一性"},
  {"str_trunc_warning", &str_trunc_warning, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "字串超长时截断并警告"},
  {"file_table_dir", &file_table_dir, {'s', 0, 0, nullptr, nullptr, 0, nullptr}, "FTABLES", 0, "文件表所在目录(工作目录下)"},
  {"ext_table_dir", &ext_table_dir, {'s', 0, 0, nullptr, nullptr, 0, nullptr}, "EXTTABLES", 0, "外部表文件所在目录(工作目录下)"},
  {"idx_build_retries", &idx_build_retries, {'i', 0, 100, nullptr, nullptr, 0, nullptr}, "3", 3, "集群节点失效时索引创建重试次数"},
  {"idx_build_hold", &idx_build_hold, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 0, "测试用:在线建索引在扫描前等待工作目录下的IDX_BUILD.HOLD文件消失"},
  {"enable_lob_in_row", &enable_lob_in_row, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "大对象行内存储"},
  {"def_empty_str_as_null", &def_empty_str_as_null, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "空串视为空值"},
  {"auto_use_eje", &auto_use_eje, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "自动使用并行执行"},
  {"auto_eje_cast", &auto_eje_cast, {'i', -1, 2147483647, nullptr, nullptr, 0, nullptr}, "10000", 3, "自动并行执行的代价阈值"},
  {"auto_eje_parallel", &auto_eje_parallel, {'i', 1, 1024, nullptr, nullptr, 0, nullptr}, "4", 3, "自动并行执行的并行度"},
  {"enable_eje_big_block", &enable_eje_big_block, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "并行执行使用大块"},
  {"para_eje_seqscan_num", &para_eje_seqscan_num, {'i', 1, 128, nullptr, nullptr, 0, nullptr}, "2", 3, "并行顺序扫描数"},
  {"cata_case_sensitive", &cata_case_sensitive, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 5, "对象名区分大小写"},
  {"check_unique_mode", &check_unique_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "2", 3, "唯一性检查模式"},
  {"ddl_timeout", &ddl_timeout, {'i', 100, 600000, nullptr, nullptr, 0, nullptr}, "2000", 3, "DDL锁等待超时(毫秒)"},
  {"tab_rebuild_limit", &tab_rebuild_limit, {'i', 0, 10000, nullptr, nullptr, 0, nullptr}, "10", 3, "表重建阈值"},
  {"use_index_order", &use_index_order, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "使用索引顺序"},
  {"iscan_ini_cost", &iscan_ini_cost, {'i', -10000, 2147483647, nullptr, nullptr, 0, nullptr}, "200", 3, "索引扫描初始代价"},
  {"idx_join_cost", &idx_join_cost, {'i', -10000, 2147483647, nullptr, nullptr, 0, nullptr}, "200", 3, "索引连接代价"},
  {"seqscan_skip_err", &seqscan_skip_err, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "顺序扫描跳过错误块"},
  {"enable_find_synonym", &enable_find_synonym, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "查找同义词"},
  {"support_global_tab", &support_global_tab, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "支持全局表"},
  {"idx_delay_del_limit", &idx_delay_del_limit, {'i', 0, 10000000, nullptr, nullptr, 0, nullptr}, "0", 3, "索引延迟删除上限"},
  {"enable_sys_name_idx", &enable_sys_name_idx, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "启用系统名字索引"},
  {"enable_btidx_rand_scan", &enable_btidx_rand_scan, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "启用B树索引随机扫描"},
  {"enable_stream_import", &enable_stream_import, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "是否启用流导入功能"},
  {"stream_import_error", &stream_import_error, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 3, "流式导入错误处理方式"},
  {"select_table_num", &select_table_num, {'i', 1, 64, nullptr, nullptr, 0, nullptr}, "12", 3, "查询最大连接表数"},
  {"def_index_row_length", &def_index_row_length, {'i', 256, 4000, nullptr, nullptr, 0, nullptr}, "1024", 3, "缺省索引行长度"},
  {"week_mode", &week_mode, {'i', 0, 7, nullptr, nullptr, 0, nullptr}, "0", 3, "周计算模式"},
  {"group_concat_max_len", &group_concat_max_len, {'i', 4, 60000, nullptr, nullptr, 0, nullptr}, "1024", 3, "GROUP_CONCAT结果最大长度"},
  {"max_sql_size", &max_sql_size, {'i', 1, 1024, nullptr, nullptr, 0, nullptr}, "2", 3, "SQL语句最大长度(M)"},
  {"backslash_escapes", &backslash_escapes, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "反斜杠作为转义符"},
  {"error_for_division_zero", &error_for_division_zero, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "除数为0时报错"},
  {"auto_set_timestamp", &auto_set_timestamp, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "自动设置时间戳"},
  {"trim_arg_tail_blank", &trim_arg_tail_blank, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "去除参数尾部空格"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "存贮子系统参数"},
  {"default_copy_num", &default_copy_num, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 1, 2, 3)}, "3", 3, "缺省副本数"},
  {"safely_copy_num", &safely_copy_num, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 1, 2, 3)}, "2", 3, "安全副本数"},
  {"enable_read_copy2", &enable_read_copy2, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "允许读第二副本"},
  {"max_hotspot_num", &max_hotspot_num, {'i', 1, 1024, nullptr, nullptr, 0, nullptr}, "256", 3, "最大热点数"},
  {"size_per_chunk", &size_per_chunk, {'i', 1, 64, nullptr, nullptr, 0, nullptr}, "8", 0, "存储片大小(M)"},
  {"block_size", &block_size, {'i', 0, 0, nullptr, nullptr, 4, make_ival_list(4, 2048, 4096, 8192, 16384)}, "8192", 3, "数据块大小(字节)"},
  {"block_pctfree", &block_pctfree, {'i', 0, 99, nullptr, nullptr, 0, nullptr}, "15", 3, "数据块预留空间百分比"},
  {"init_data_space_num", &init_data_space_num, {'i', 1, 32, nullptr, nullptr, 0, nullptr}, "4", 0, "初始数据表空间数"},
  {"init_temp_space_num", &init_temp_space_num, {'i', 1, 32, nullptr, nullptr, 0, nullptr}, "2", 0, "初始临时表空间数"},
  {"init_undo_space_num", &init_undo_space_num, {'i', 1, 32, nullptr, nullptr, 0, nullptr}, "2", 0, "初始回滚表空间数"},
  {"def_data_space_size", &def_data_space_size, {'i', 64, 2097152, nullptr, nullptr, 0, nullptr}, "256", 5, "缺省数据文件大小(M)"},
  {"def_temp_space_size", &def_temp_space_size, {'i', 64, 2097152, nullptr, nullptr, 0, nullptr}, "256", 5, "缺省临时文件大小(M)"},
  {"def_undo_space_size", &def_undo_space_size, {'i', 64, 2097152, nullptr, nullptr, 0, nullptr}, "256", 5, "缺省回滚文件大小(M)"},
  {"def_redo_file_size", &def_redo_file_size, {'i', 32, 2097152, nullptr, nullptr, 0, nullptr}, "500", 5, "缺省重做日志文件大小(M)"},
  {"def_file_step_size", &def_file_step_size, {'i', 64, 65536, nullptr, nullptr, 0, nullptr}, "64", 3, "数据文件扩展步长(M)"},
  {"max_temp_space_size", &max_temp_space_size, {'i', -1, 2147483647, nullptr, nullptr, 0, nullptr}, "-1", 3, "临时表空间最大值(M,-1不限)"},
  {"max_file_size", &max_file_size, {'i', -1, 2147483647, nullptr, nullptr, 0, nullptr}, "-1", 0, "数据文件最大值(M,-1不限)"},
  {"auto_extend_dfile", &auto_extend_dfile, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "数据文件自动扩展"},
  {"store_drop_delay", &store_drop_delay, {'i', 2, 118, nullptr, nullptr, 0, nullptr}, "16", 3, "存储删除延迟"},
  {"store_maint_span", &store_maint_span, {'i', 0, 1000, nullptr, nullptr, 0, nullptr}, "0", 3, "存储维护间隔"},
  {"enable_store_migrate", &enable_store_migrate, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "允许存储迁移"},
  {"ov_reuse", &ov_reuse, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "溢出页重用"},
  {"index_preload_cnt", &index_preload_cnt, {'i', 0, 2147483647, nullptr, nullptr, 0, nullptr}, "10000", 3, "索引预加载数"},
  {"data_file_append_mode", &data_file_append_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "0", 3, "数据文件追加模式"},
  {"ioerr_report_mode", &ioerr_report_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "1", 3, "IO错误报告模式"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "存贮子系统附属参数"},
  {"datafile_use_aio", &datafile_use_aio, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 5, "数据文件使用异步IO"},
  {"write_back_thd_num", &write_back_thd_num, {'i', 1, 128, nullptr, nullptr, 0, nullptr}, "10", 5, "回写线程数"},
  {"max_write_back_num", &max_write_back_num, {'i', 1, 256, nullptr, nullptr, 0, nullptr}, "32", 5, "最大回写块数"},
  {"catalog_write_through", &catalog_write_through, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "2", 5, "系统表直写模式"},
  {"datafile_write_through", &datafile_write_through, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 5, "数据文件直写"},
  {"datafile_random_access", &datafile_random_access, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 5, "数据文件随机访问"},
  {"redo_write_through", &redo_write_through, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 5, "重做日志直写"},
  {"cache_undo_wrt", &cache_undo_wrt, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "1", 5, "回滚写缓存模式"},
  {"data_persistence", &data_persistence, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 5, "数据持久化模式"},
  {"major_retry_num", &major_retry_num, {'i', 0, 10000, nullptr, nullptr, 0, nullptr}, "20", 3, "主副本重试次数"},
  {"gstore_pick_mode", &gstore_pick_mode, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "1", 3, "全局存储选择模式"},
  {"major_control_mode", &major_control_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "0", 3, "主副本控制模式"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "事务子系统参数"},
  {"strictly_commit", &strictly_commit, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 5, "严格提交(提交等待其日志写入磁盘;关闭时提交在写入磁盘前即确认,崩溃可能丢失已确认的提交)"},
  {"def_auto_commit", &def_auto_commit, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 5, "缺省自动提交"},
  {"def_iso_level", &def_iso_level, {'i', 0, 0, nullptr, nullptr, 4, make_ival_list(4, 0, 1, 2, 3)}, "1", 3, "缺省隔离级别"},
  {"max_trans_modify", &max_trans_modify, {'i', 0, 2147483647, nullptr, nullptr, 0, nullptr}, "10000", 3, "事务最大修改行数(0不限)"},
  {"dlock_check_delay", &dlock_check_delay, {'i', 1000, 600000, nullptr, nullptr, 0, nullptr}, "3000", 3, "死锁检测延迟(毫秒)"},
  {"checkpoint_delay", &checkpoint_delay, {'i', 1, 100, nullptr, nullptr, 0, nullptr}, "15", 5, "检查点间隔(分钟)"},
  {"exit_when_redo_err", &exit_when_redo_err, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 5, "重做日志出错时退出"},
  {"skip_boot_rollback", &skip_boot_rollback, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 5, "启动时跳过回滚"},
  {"undo_delay_free", &undo_delay_free, {'i', 0, 86400000, nullptr, nullptr, 0, nullptr}, "3000", 3, "回滚段延迟释放(毫秒)"},
  {"node_dead_delay", &node_dead_delay, {'i', 1, 600, nullptr, nullptr, 0, nullptr}, "30", 3, "节点失效判定延迟(秒)"},
  {"enable_node_degrade", &enable_node_degrade, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "允许节点降级"},
  {"transaction_model", &transaction_model, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "1", 5, "事务模型"},
  {"translog_file_size", &translog_file_size, {'i', 8, 2048, nullptr, nullptr, 0, nullptr}, "256", 5, "事务日志文件大小(M)"},
  {"translog_buff_size", &translog_buff_size, {'i', 8, 512, nullptr, nullptr, 0, nullptr}, "32", 5, "事务日志缓冲区大小(M)"},
  {"translog_buff_gnum", &translog_buff_gnum, {'i', 8, 128, nullptr, nullptr, 0, nullptr}, "32", 5, "事务日志缓冲区组数"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "数据备份与同步复制"},
  {"modify_log_parti_num", &modify_log_parti_num, {'i', 1, 256, nullptr, nullptr, 0, nullptr}, "8", 0, "修改日志分区数"},
  {"modify_log_pice_len", &modify_log_pice_len, {'i', 10, 1048576, nullptr, nullptr, 0, nullptr}, "100", 5, "修改日志片长度"},
  {"ignore_when_meta_err", &ignore_when_meta_err, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "2", 3, "元数据错误时的处理方式"},
  {"trigger_modify_log_level", &trigger_modify_log_level, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "1", 3, "触发器修改日志级别"},
  {"max_allow_lob_len", &max_allow_lob_len, {'i', 1, 2048, nullptr, nullptr, 0, nullptr}, "10", 3, "允许的最大大对象长度(M)"},
  {"log_archive_mode", &log_archive_mode, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 3, "日志归档模式"},
  {"log_supplement", &log_supplement, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "补充日志"},
  {"enable_recycle", &enable_recycle, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "启用回收站"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "系统运行(跟踪)日志参数"},
  {"reg_command", &reg_command, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "记录命令日志"},
  {"reg_ddl", &reg_ddl, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "记录DDL日志"},
  {"error_level", &error_level, {'i', 0, 10, nullptr, nullptr, 0, nullptr}, "3", 3, "错误日志级别"},
  {"errlog_size", &errlog_size, {'i', 1, 1024, nullptr, nullptr, 0, nullptr}, "100", 3, "日志文件最大值(M)"},
  {"errlog_keep_num", &errlog_keep_num, {'i', 1, 10000, nullptr, nullptr, 0, nullptr}, "20", 3, "每种日志保留的轮换文件数"},
  {"trace_login", &trace_login, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "跟踪登录"},
  {"core_dump", &core_dump, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 5, "出错时生成内存转储"},
  {"is_zh", &is_zh, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 5, "中文提示信息"},
  {"slow_sql_time", &slow_sql_time, {'i', 0, 3600000, nullptr, nullptr, 0, nullptr}, "0", 3, "慢SQL阈值(毫秒,0不记录)"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "安全审计参数"},
  {"enable_audit", &enable_audit, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "启用审计"},
  {"security_level", &security_level, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 5, "安全级别"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "系统分析参数"},
  {"enable_analyze", &enable_analyze, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "true", 3, "启用自动统计分析"},
  {"analyze_time", &analyze_time, {'s', 0, 0, "00:00:00", "23:59:59", 0, nullptr}, "02:00:00", 3, "自动统计分析时间"},
  {"analyze_threshold", &analyze_threshold, {'i', 1, 100, nullptr, nullptr, 0, nullptr}, "10", 3, "统计分析阈值(%)"},
  {"analyze_mode", &analyze_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "1", 3, "统计分析模式"},
  {"analyze_level", &analyze_level, {'i', 1, 6, nullptr, nullptr, 0, nullptr}, "2", 3, "统计分析级别"},
  {"histogram_bucket", &histogram_bucket, {'i', 0, 255, nullptr, nullptr, 0, nullptr}, "0", 3, "直方图桶数"},
  {"enable_monitor", &enable_monitor, {'i', 0, 2147483647, nullptr, nullptr, 0, nullptr}, "1", 3, "启用监控"},
  {"debug_flag", &debug_flag, {'i', 0, 2147483647, nullptr, nullptr, 0, nullptr}, "0", 3, "调试标志"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "兼容性参数"},
  {"def_identity_mode", &def_identity_mode, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 3, "缺省自增列模式"},
  {"def_group_by_mode", &def_group_by_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "0", 3, "缺省分组模式"},
  {"def_compatible_mode", &def_compatible_mode, {'s', 0, 0, nullptr, nullptr, 4, make_sval_list(4, "NONE", "ORACLE", "MYSQL", "POSTGRESQL")}, "NONE", 3, "缺省兼容模式"},
  {"def_order_by_mode", &def_order_by_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "0", 3, "缺省排序模式"},
  {"use_old_product_name", &use_old_product_name, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "使用旧产品名"},
  {"use_sys_object_name", &use_sys_object_name, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 3, "使用系统对象名"},
  {"", nullptr, {'t', 0, 0, nullptr, nullptr, 0, nullptr}, nullptr, 0, "存储域"},
  {"zone_enable", &zone_enable, {'b', 0, 0, nullptr, nullptr, 0, nullptr}, "false", 5, "启用存储域"},
  {"zone_level", &zone_level, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "2", 5, "存储域级别"},
  {"free_zone_level", &free_zone_level, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "1", 5, "空闲存储域级别"},
};
// clang-format on
int g_var_num = (int)(sizeof g_var / sizeof g_var[0]);
