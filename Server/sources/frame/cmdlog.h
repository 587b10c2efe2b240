// COMMAND.LOG and SLOWSQL.LOG: client request texts with their parameters,
// and the requests that took at least slow_sql_time milliseconds.
//
// Both files live in ./ZPLOG, begin with the UTF-8 byte-order mark, separate
// columns with 1F 09 and end rows with 1E 0D 0A. Each is opened by its first
// row and rotated by errlog_size. Every statement text passes through
// mask_secrets before it reaches a log.
#pragma once

#include <pthread.h>

#include <cstdint>

struct SessionState;
struct Request;
struct SysFuncArgs;
struct ZPVar;
struct MemCtx;
struct CharSet;

extern int h_cmdlog, h_slow_sql;  // -1 (or 0) when not open
extern pthread_mutex_t cmd_log_mutex, slowsql_cmd_log_mutex;

// The request whose parameters the calling thread's log rows carry; set by
// the request handler for the time of a request.
extern thread_local const Request *thd_request;

void open_command_log();
void open_slowsql_log();
void close_command_log();
void close_slowsql_log();
// Closes COMMAND.LOG when it is open (reg_command switched off online).
void stop_command_log();
bool command_log_open();

// One COMMAND.LOG row (the parameter reg_command holds the name of the switch).
void reg_command_log(SessionState *dbc, const char *text, int len);
void reg_slowsql_command(SessionState *dbc, const char *text, long long start_us);
// Writes the parameter text of the calling thread's request and the row
// separator.
void reg_command_paras(int fd);
// The parameter text itself, into buf (at most size - 1 bytes); returns its
// length.
int format_command_paras(const Request *req, char *buf, int size);
// Forces COMMAND.LOG to disk; false when it is not open.
bool flush_command_log_file();
// The built-in FLUSH_COMMAND_LOG(): BOOLEAN.
void flush_command_log(SysFuncArgs *args, ZPVar *result);

// Secret literals in a statement text, or in a message that quotes one, are
// replaced by "******": the literal of IDENTIFIED BY, of a key clause
// (ENCRYPT BY, CREATE ENCRYPTOR name BY) and after PASSWORD, and every
// literal and number inside a secret argument of a call (secret_arg_is) at
// any depth of nesting; a call's name may be a word, a qualified name or a
// quoted name, in any case. This is the one masking of every text a log
// writes or a view shows. Returns text itself when there is nothing to mask,
// otherwise a masked copy in ctx; *out_len receives the length of the result.
// Besides, the spans the parser recorded for the calling thread's request
// text (secret_spans_note) are masked wherever text lies inside that request.
// The literals are cut by the lexer's own scanner, so a literal the parser
// reads is the literal masked, in every form (quotes, Q-strings, prefixes).
const char *mask_secrets(MemCtx *ctx, const char *text, int len, int *out_len);
// The same for a text in character set cs (null: UTF-8).
const char *mask_secrets_cs(MemCtx *ctx, const CharSet *cs, const char *text, int len, int *out_len);
// The same for a message about statement stmt (both UTF-8; stmt may be
// null): a message may quote a piece of its statement (one argument of a
// call, say) out of the context that makes it secret, so besides, every
// place in text that holds the content of a literal the statement's masking
// hides is replaced, also where the message runs it into its words, unless
// the place only continues an ASCII word or number of text.
const char *mask_secrets_quoting(MemCtx *ctx, const char *text, int len, const char *stmt, int stmt_len,
                                 int *out_len);

// Whether argument pos (1-based) of a call of the function named by the n
// bytes at name (the last part of a qualified name, any case) is a key, a
// password or a private key. The functions are listed in one table; another
// function whose name holds ENCRYPT or DECRYPT takes secrets in every
// argument but the first.
bool secret_arg_is(const char *name, int n, int pos);
// The same for the arguments 1 to count (at most 32) at once: bit pos - 1
// set for each secret one.
uint32_t secret_arg_mask(const char *name, int n, int count);

// A secret literal as the parser found it: bytes [start, end) of the text it
// was parsed from (for a quoted literal the bytes between the quotes).
struct SecretSpan {
  int start;
  int end;
};
// The extents of the secret arguments of the calls in text (cs: its
// character set, null for UTF-8), as byte ranges in *out (in ctx); returns
// their number. A call the text leaves open has its argument run to the end.
int secret_arg_extents(MemCtx *ctx, const CharSet *cs, const char *text, int len, SecretSpan **out);
// Notes the secret spans of the request text at base (len bytes) for the
// calling thread, replacing the ones noted before. n < 0 says that spans were
// lost: every text inside base is then masked as a whole. The spans apply to
// a text at base (or inside it) only while its bytes outside the spans are
// those of the noted request; the request handler clears them when the
// request is done.
void secret_spans_note(const char *base, int len, const SecretSpan *spans, int n);
void secret_spans_clear();
// Replaces each span of text (offsets into text; overlapping and touching
// spans are merged, a span reaching past len is cut) by "******". Returns
// text itself when n is 0, otherwise a masked copy in ctx.
const char *mask_secret_spans(MemCtx *ctx, const char *text, int len, const SecretSpan *spans, int n,
                              int *out_len);
// Whether bytes [start, end) of the noted request text lie inside one of its
// secret spans.
bool secret_span_covers(int start, int end);

// Request parameters in secret places (found by the analysis): the log
// writers print the values at these positions (0-based) as "******". The
// request handler clears them when a request begins.
void secret_param_note(int pos);
void secret_params_clear();
bool secret_param_is(int pos);

// Current local time in microseconds since the epoch (for elapsed times).
long long cmdlog_now_us();
