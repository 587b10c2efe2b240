/* zeptdb_client.h: the client library's public interface, for programs in
 * C or C++.
 *
 * A program opens a connection with zdb_connect, runs statements with
 * zdb_query, zdb_query_params or zdb_query_batch, reads each statement's
 * result through the zdb_result accessors and frees it with
 * zdb_result_free, and closes the connection with zdb_close. Link with the
 * library zsqlclient (and what it links: the server's core library and
 * OpenSSL).
 *
 *   zdb_options o;
 *   zdb_options_init(&o);
 *   o.host = "127.0.0.1"; o.port = 5138; o.user = "SYSDBA"; o.password = pw;
 *   zdb_conn *c = zdb_connect(&o);
 *   if (zdb_status(c) != ZDB_OK) { fprintf(stderr, "%s\n", zdb_error_message(c)); zdb_close(c); return 1; }
 *   zdb_result *r = zdb_query(c, "SELECT id, name FROM t");
 *   if (zdb_result_status(r) == ZDB_OK)
 *     for (int i = 0; i < zdb_nrows(r); i++)
 *       printf("%s %s\n", zdb_value_text(r, i, 0), zdb_value_text(r, i, 1));
 *   else
 *     fprintf(stderr, "E%d: %s\n", zdb_error_code(r), zdb_result_error(r));
 *   zdb_result_free(r);
 *   zdb_close(c);
 *
 * Threads: a connection and its results belong to one thread at a time;
 * different connections may be used from different threads at once.
 *
 * Strings given to the library are UTF-8 and NUL-terminated unless a length
 * goes with them; strings it returns stay valid until the object that
 * returned them (connection or result) is freed. Every function accepts a
 * NULL connection or result and then reports ZDB_CONN_ERROR, 0 or "".
 *
 * This header does not replace zclient.h, the library's C++ interface used
 * by zsql and the tests; both speak the same protocol.
 */
#ifndef ZEPTDB_CLIENT_H
#define ZEPTDB_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Outcome of a connection or of a statement. */
typedef enum zdb_status_code {
  ZDB_OK = 0,           /* done */
  ZDB_SERVER_ERROR = 1, /* the server refused the statement; the session goes on */
  ZDB_CONN_ERROR = 2    /* no connection, or it failed: the connection is closed */
} zdb_status_code;

/* Encryption of the session. */
typedef enum zdb_encryption {
  ZDB_PLAIN = 0, /* none */
  ZDB_TLS = 2    /* TLS from the start of the login; the server's certificate
                    is verified (see zdb_options.tls_verify) */
} zdb_encryption;

/* Connection settings. zdb_options_init fills the defaults; a NULL string
 * leaves the setting out of the login. */
typedef struct zdb_options {
  const char *host;      /* server address (default "127.0.0.1") */
  int port;              /* default 5138 */
  const char *user;      /* required */
  const char *password;  /* required */
  const char *database;  /* default: the server's SYSTEM database */
  zdb_encryption encryption; /* default ZDB_PLAIN */
  int tls_verify;        /* with ZDB_TLS: 1 (default) the server's certificate must be
                            trusted and name the host; 0 accepts any certificate */
  const char *tls_ca_file; /* trusted certificates (PEM); NULL: the system's */
  int timeout_s;         /* seconds any reply may take (default 60) */
  int autocommit;        /* 1 (default): each statement commits; 0: COMMIT and ROLLBACK end transactions */
} zdb_options;

/* Column type ids of results and parameters (zdb_col_type, zdb_param.type). */
enum {
  ZDB_T_NULL = 1,
  ZDB_T_BOOLEAN = 2,   /* 1 byte: parameters 1 or 0; results 'T' or 'F' */
  ZDB_T_TINYINT = 3,   /* 1 byte, signed */
  ZDB_T_SMALLINT = 4,  /* 2 bytes, big-endian */
  ZDB_T_INTEGER = 5,   /* 4 bytes, big-endian */
  ZDB_T_BIGINT = 6,    /* 8 bytes, big-endian */
  ZDB_T_NUMERIC = 7,   /* results only: decimal text */
  ZDB_T_FLOAT = 8,     /* 4 bytes, IEEE, big-endian */
  ZDB_T_DOUBLE = 9,    /* 8 bytes, IEEE, big-endian */
  ZDB_T_DATE = 10,     /* 4 bytes: days since 1970-01-01 */
  ZDB_T_TIME = 11,     /* 4 bytes: milliseconds since midnight */
  ZDB_T_TIMETZ = 12,   /* 6 bytes: UTC milliseconds since midnight, zone in minutes (2 bytes) */
  ZDB_T_DATETIME = 13, /* 8 bytes: parameters microseconds, results milliseconds since 1970 */
  ZDB_T_DATETIMETZ = 14, /* 10 bytes: UTC microseconds since 1970, zone in minutes (2 bytes) */
  ZDB_T_INTERVAL_YM = 16, /* INTERVAL YEAR TO MONTH: 4 bytes, months */
  ZDB_T_INTERVAL_DS = 24, /* INTERVAL DAY TO SECOND: 8 bytes, microseconds */
  ZDB_T_CHAR = 30,     /* text; results send the empty string as one zero byte */
  ZDB_T_CLOB = 32,     /* text */
  ZDB_T_BINARY = 33,   /* bytes */
  ZDB_T_BLOB = 34      /* bytes; one zero byte is the empty BLOB */
};

/* One parameter value, in the form the type ids above give. A NULL data
 * pointer or a length of 0 is SQL NULL (send the empty string as the CHAR
 * value of one zero byte). */
typedef struct zdb_param {
  int type;          /* ZDB_T_... */
  const void *data;  /* the value bytes, numbers big-endian */
  int32_t length;    /* their count */
} zdb_param;

typedef struct zdb_conn zdb_conn;
typedef struct zdb_result zdb_result;

/* Fills *o with the defaults. */
void zdb_options_init(zdb_options *o);

/* Opens a connection and logs in. Returns a connection object in every case
 * but a failed allocation (NULL): zdb_status tells whether it is usable and
 * zdb_error_message why not. The object must be freed with zdb_close. */
zdb_conn *zdb_connect(const zdb_options *o);

/* ZDB_OK while the connection is usable, ZDB_CONN_ERROR once it failed or
 * closed. */
zdb_status_code zdb_status(const zdb_conn *c);

/* Why the connection or its last call failed ("" when nothing failed). */
const char *zdb_error_message(const zdb_conn *c);

/* Closes the connection (an open transaction is rolled back by the server)
 * and frees it. Results stay valid until freed. */
void zdb_close(zdb_conn *c);

/* Runs one statement. Returns a result object in every case but a failed
 * allocation (NULL); free it with zdb_result_free. */
zdb_result *zdb_query(zdb_conn *c, const char *sql);

/* Runs one statement with nparams values for its '?' marks, in order. */
zdb_result *zdb_query_params(zdb_conn *c, const char *sql, int nparams, const zdb_param *params);

/* Runs one statement once per parameter row, all rows in one request:
 * params holds nrows rows of nparams values each, row after row. nrows is
 * at most 32767 and nrows * nparams at most 3276800. A failure at some row
 * stops the batch; the rows before it stay done. */
zdb_result *zdb_query_batch(zdb_conn *c, const char *sql, int nrows, int nparams, const zdb_param *params);

/* The outcome of the statement. */
zdb_status_code zdb_result_status(const zdb_result *r);

/* The server's error text (ZDB_SERVER_ERROR) or the connection failure
 * (ZDB_CONN_ERROR); "" on success. */
const char *zdb_result_error(const zdb_result *r);

/* The error code of a server error (the number in "[E<code>]"), 0 when
 * there is none. */
int zdb_error_code(const zdb_result *r);

/* Where the server placed the error in the statement text: line and
 * column from 1, or 0 when it named no place. */
int zdb_error_line(const zdb_result *r);
int zdb_error_column(const zdb_result *r);

/* Rows the statement changed, as the server counts them (for a batch: the
 * parameter rows run); -1 when the server sent no count (INSERT, SELECT). */
int64_t zdb_affected(const zdb_result *r);

/* The number of result sets; the accessors below read the current one,
 * the first at the start. zdb_next_set moves to the next and returns 1, or
 * returns 0 when there is none. */
int zdb_nsets(const zdb_result *r);
int zdb_next_set(zdb_result *r);

/* Columns and rows of the current result set (0 without one). */
int zdb_ncols(const zdb_result *r);
int zdb_nrows(const zdb_result *r);

/* Column name (the label when the statement gave one), type id
 * (ZDB_T_...), type modifier and flags (0x2: NOT NULL) of column col from
 * 0. */
const char *zdb_col_name(const zdb_result *r, int col);
int zdb_col_type(const zdb_result *r, int col);
int32_t zdb_col_modifier(const zdb_result *r, int col);
int32_t zdb_col_flags(const zdb_result *r, int col);

/* 1 when the value at (row, col) is NULL. */
int zdb_is_null(const zdb_result *r, int row, int col);

/* The value's bytes as the server sent them (the forms of the type ids
 * above), with their count in *length when length is not NULL; NULL for a
 * NULL value or a position outside the result. */
const void *zdb_value(const zdb_result *r, int row, int col, int32_t *length);

/* The value as display text: numbers in decimal, dates and times as
 * YYYY-MM-DD hh:mm:ss.fff, bytes in hexadecimal, "NULL" for NULL. */
const char *zdb_value_text(const zdb_result *r, int row, int col);

/* Warnings the statement raised: their count and the text of warning i. */
int zdb_nwarnings(const zdb_result *r);
const char *zdb_warning(const zdb_result *r, int i);

void zdb_result_free(zdb_result *r);

#ifdef __cplusplus
}
#endif

#endif /* ZEPTDB_CLIENT_H */
