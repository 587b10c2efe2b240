// The server's own text logs in ./ZPLOG: ERROR.LOG (one row per raised
// error), EVENT.LOG (system events) and TRACE.LOG (diagnostic traces).
//
// Rows are UTF-8; columns are separated by 1F 09 and rows end with 1E 0D 0A.
// ERROR.LOG begins with the UTF-8 byte-order mark. One mutex serialises the
// three files; a file of errlog_size MiB or more is renamed with the time of
// the row that finds it so and a new one is begun.
#pragma once

#include <pthread.h>

struct SysFuncArgs;
struct ZPVar;

extern int h_error_log, h_event_log, h_trace_log;  // -1 (or 0) when not open
extern pthread_mutex_t err_mutex;
extern const char utf_mark[3];
extern const char log_col_separator[2];
extern const int log_col_separator_len;
extern const char log_row_separator[3];
extern const int log_row_separator_len;

// Opens the three files under ./ZPLOG of the current directory (creating the
// directory and the files when missing). Files already open are closed first.
void init_err_mgr();
// Closes the three files (tests and tools; the server keeps them open).
void close_err_mgr();

void reg_err_log(int level, int number, int code, const char *message);
void reg_sys_event(const char *type, const char *db_name, const char *obj_name, const char *fmt, ...);
void reg_sys_trace(const char *type, const char *fmt, ...);
// Prints "name text\r\n" to standard output (text at most 159 bytes).
void debug_printf(const char *name, const char *fmt, ...);
// Forces ERROR.LOG to disk; false when it is not open.
bool flush_error_log_file();
// The built-in FLUSH_ERROR_LOG(): BOOLEAN result of flush_error_log_file.
void flush_error_log(SysFuncArgs *args, ZPVar *result);

// The 8-byte level column of ERROR.LOG ("ERROR   ", or "L%02d" padded).
void err_level_name(int level, char out[9]);

// Every text a caller hands to a log row passes through log_escape: control
// bytes (below 0x20 and 0x7F, the separators among them) are written as
// "\xHH", so no text can end a row or a column or carry terminal escapes.
// Writes the escaped form of n bytes of s into out (at most cap bytes, never
// splitting an escape) and returns its length.
size_t log_escape(const char *s, size_t n, char *out, size_t cap);
// The length of the escaped form of n bytes of s.
size_t log_escaped_len(const char *s, size_t n);

// Removes the oldest rotated files "<stem>_yy_mm_dd_hh_mi_ss.LOG" beyond
// errlog_keep_num (stem e.g. "./ZPLOG/ERROR"); called after each rotation.
void log_prune_rotated(const char *stem);

// Writes an EXCEPTION event row from a signal handler: no allocation, no
// formatting library, and only when the log mutex is free.
void reg_crash_event(const char *text);
