/* The client library's C interface (zeptdb_client.h) from a C program,
 * against a server started by zsql_e2e, which calls it with
 *   --host H --port P --user U --password PW --root INSTALL --home HOME
 * Connecting, statements, parameters, a batch, results, errors with their
 * code and place, transactions, and a TLS login whose certificate check
 * passes with the right authority and fails without it (the server is
 * killed once so that the fixture starts it again with a certificate).
 * Expected values are computed here. Exit status 0 when every check held. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "zeptdb_client.h"

/* Drives the client library through two phases that share one table and the connection settings
   kept in these statics. main fills the settings from option pairs, then statements creates c_api
   and leaves 1000 committed rows in it, and tls counts those rows again after the restart, so the
   order of the two is fixed. CHECK adds to this counter and lets the run go on, so one run can
   report several failures; the counter decides the exit status. */
static int failures = 0;
static const char *host = "127.0.0.1", *user = "", *password = "", *root = "", *home = "";
static int port = 0;

/* The condition is evaluated once, and the message arguments only when it fails. The loop form
   makes the macro a single statement, usable in an if without braces. */
#define CHECK(cond, ...)                                   \
  do {                                                     \
    if (!(cond)) {                                         \
      fprintf(stderr, "FAIL c_api_check:%d: ", __LINE__); \
      fprintf(stderr, __VA_ARGS__);                        \
      fputc('\n', stderr);                                 \
      failures++;                                          \
    }                                                      \
  } while (0)

static zdb_conn *open_conn(int autocommit) {
  zdb_options o;
  /* Must come before the assignments, so that the fields not set here hold the library's defaults. */
  zdb_options_init(&o);
  o.host = host;
  o.port = port;
  o.user = user;
  o.password = password;
  o.autocommit = autocommit;
  return zdb_connect(&o);
}

/* Runs a statement that must succeed; the result, or NULL after a failure. */
static zdb_result *ok(zdb_conn *c, const char *sql) {
  zdb_result *r = zdb_query(c, sql);
  CHECK(zdb_result_status(r) == ZDB_OK, "%s: %s", sql, zdb_result_error(r));
  return r;
}

static void run_ok(zdb_conn *c, const char *sql) { zdb_result_free(ok(c, sql)); }

/* Reads n bytes, highest first, as a signed number; n is 1 to 8. For FF FF FF FE, v is 0xFFFFFFFE,
   bit 31 is set, and filling the upper half with ones gives -2. */
static long long be_int(const void *p, int n) {
  const unsigned char *b = (const unsigned char *)p;
  unsigned long long v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | b[i];
  /* The test for n < 8 also keeps the shift below 64 bits, which would be undefined. */
  if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~0ULL << (8 * n);
  return (long long)v;
}

/* Fills from the last byte backwards: 42 in 4 bytes becomes 00 00 00 2A. */
static void put_be(unsigned char *b, unsigned long long v, int n) {
  for (int i = n - 1; i >= 0; i--, v >>= 8) b[i] = (unsigned char)v;
}

/* Returns -1 when there is no value, so it suits only queries whose right answer is not -1. */
static long long scalar_int(zdb_conn *c, const char *sql) {
  zdb_result *r = ok(c, sql);
  long long v = -1;
  int32_t len = 0;
  const void *p = zdb_value(r, 0, 0, &len);
  /* An 8-byte BIGINT is decoded from its binary form; any other type goes through its text. */
  if (p != NULL && zdb_col_type(r, 0) == ZDB_T_BIGINT && len == 8) v = be_int(p, 8);
  else if (p != NULL) v = atoll(zdb_value_text(r, 0, 0));
  zdb_result_free(r);
  return v;
}

static void statements(void) {
  zdb_conn *c = open_conn(1);
  CHECK(zdb_status(c) == ZDB_OK, "connect: %s", zdb_error_message(c));
  /* Nothing below can work without a session. A failed connection is still an object that has to
     be closed. */
  if (zdb_status(c) != ZDB_OK) {
    zdb_close(c);
    return;
  }
  /* The result is not checked, because on a fresh database the table does not exist and the
     statement fails. */
  zdb_result_free(zdb_query(c, "DROP TABLE c_api"));
  run_ok(c, "CREATE TABLE c_api (k INTEGER PRIMARY KEY, big BIGINT, s VARCHAR(20))");

  /* A batch of 1000 rows: INTEGER and BIGINT in their binary forms, text
   * every other row, NULL otherwise. */
  enum { N = 1000 };
  /* The parameters only point to these arrays, so the arrays must keep their contents until the
     batch has been sent. */
  static unsigned char ints[N][4], bigs[N][8];
  static char texts[N][16];
  static zdb_param ps[N * 3];
  long long sum = 0;
  for (int i = 0; i < N; i++) {
    /* Row 0 gives -7, which tests the sign; the later rows exceed 32 bits, starting with
       4000000000 in row 1. */
    long long big = (long long)i * 4000000007LL - 7;
    sum += big;
    put_be(ints[i], (unsigned)i, 4);
    put_be(bigs[i], (unsigned long long)big, 8);
    snprintf(texts[i], sizeof texts[i], "t%d", i);
    /* The parameters lie row after row: row i uses the entries 3i to 3i + 2. */
    ps[3 * i] = (zdb_param){ZDB_T_INTEGER, ints[i], 4};
    ps[3 * i + 1] = (zdb_param){ZDB_T_BIGINT, bigs[i], 8};
    ps[3 * i + 2] = (zdb_param){ZDB_T_CHAR, i % 2 ? NULL : texts[i], i % 2 ? 0 : (int32_t)strlen(texts[i])};
  }
  zdb_result *r = zdb_query_batch(c, "INSERT INTO c_api VALUES (?, ?, ?)", N, 3, ps);
  CHECK(zdb_result_status(r) == ZDB_OK, "batch: %s", zdb_result_error(r));
  zdb_result_free(r);
  CHECK(scalar_int(c, "SELECT COUNT(*) FROM c_api") == N, "rows after the batch");
  CHECK(scalar_int(c, "SELECT SUM(big) FROM c_api") == sum, "sum of the BIGINT column");
  /* COUNT(s) skips NULLs, so only the 500 even rows count. */
  CHECK(scalar_int(c, "SELECT COUNT(s) FROM c_api") == N / 2, "texts after the batch");

  /* One statement with parameters; names, types, values, NULLs. */
  unsigned char k[4];
  put_be(k, 42, 4);
  zdb_param one[2] = {{ZDB_T_INTEGER, k, 4}, {ZDB_T_CHAR, "x", 1}};
  /* The first marker stands in the select list and takes the text, the second takes the key, hence
     the swapped order. Row 42 is even and holds "t42", so the joined column is "xt42". */
  r = zdb_query_params(c, "SELECT k, big AS b, s, ? || s, CAST(NULL AS INTEGER) FROM c_api WHERE k = ?", 2,
                       (zdb_param[]){one[1], one[0]});
  CHECK(zdb_result_status(r) == ZDB_OK && zdb_nrows(r) == 1 && zdb_ncols(r) == 5, "select: %s",
        zdb_result_error(r));
  if (zdb_nrows(r) == 1 && zdb_ncols(r) == 5) {
    /* The unquoted alias b comes back as a capital letter. */
    CHECK(strcmp(zdb_col_name(r, 1), "B") == 0, "label %s", zdb_col_name(r, 1));
    CHECK(zdb_col_type(r, 0) == ZDB_T_INTEGER && zdb_col_type(r, 1) == ZDB_T_BIGINT &&
              zdb_col_type(r, 2) == ZDB_T_CHAR,
          "column types");
    CHECK((zdb_col_flags(r, 0) & 2) != 0, "the key column is NOT NULL");
    int32_t len = 0;
    const void *p = zdb_value(r, 0, 1, &len);
    CHECK(p != NULL && len == 8 && be_int(p, 8) == 42LL * 4000000007LL - 7, "BIGINT bytes");
    CHECK(strcmp(zdb_value_text(r, 0, 0), "42") == 0, "text %s", zdb_value_text(r, 0, 0));
    CHECK(strcmp(zdb_value_text(r, 0, 3), "xt42") == 0, "text %s", zdb_value_text(r, 0, 3));
    CHECK(zdb_is_null(r, 0, 4) && !zdb_is_null(r, 0, 0), "NULL flags");
    CHECK(strcmp(zdb_value_text(r, 0, 4), "NULL") == 0, "NULL text");
    /* Row 5 and column 9 lie outside this one-row, five-column result; the answers are NULL and an
       empty name. */
    CHECK(zdb_value(r, 5, 0, NULL) == NULL && strcmp(zdb_col_name(r, 9), "") == 0, "outside the result");
  }
  CHECK(zdb_affected(r) == -1, "no count for a SELECT");
  zdb_result_free(r);

  r = ok(c, "UPDATE c_api SET s = 'u' WHERE k < 10");
  CHECK(zdb_affected(r) == 10, "updated %lld", (long long)zdb_affected(r));
  zdb_result_free(r);

  /* Errors: class of failure, code and place; the session goes on. */
  r = zdb_query(c, "SELECT 1\n  FROM DUAL WHERE");
  /* Line and column count from 1. In the second line WHERE takes columns 13 to 17, so 18 is the
     place right after it, where the condition is missing. */
  CHECK(zdb_result_status(r) == ZDB_SERVER_ERROR && zdb_error_code(r) == 19132 && zdb_error_line(r) == 2 &&
            zdb_error_column(r) == 18,
        "syntax error: %d L%d C%d %s", zdb_error_code(r), zdb_error_line(r), zdb_error_column(r),
        zdb_result_error(r));
  zdb_result_free(r);
  /* Passes only the first entry of the array, key 42, which the batch has already inserted. */
  r = zdb_query_params(c, "INSERT INTO c_api (k) VALUES (?)", 1, one);
  CHECK(zdb_result_status(r) == ZDB_SERVER_ERROR && zdb_error_code(r) == 13001, "duplicate key: %s",
        zdb_result_error(r));
  zdb_result_free(r);
  CHECK(zdb_status(c) == ZDB_OK && scalar_int(c, "SELECT COUNT(*) FROM c_api") == N, "after the errors");
  zdb_close(c);

  /* Transactions without autocommit. */
  c = open_conn(0);
  /* The batch used no negative keys, so counting k < 0 finds just the rows of these transactions. */
  run_ok(c, "INSERT INTO c_api (k) VALUES (-1)");
  run_ok(c, "ROLLBACK");
  CHECK(scalar_int(c, "SELECT COUNT(*) FROM c_api WHERE k < 0") == 0, "rolled back");
  run_ok(c, "INSERT INTO c_api (k) VALUES (-2)");
  zdb_close(c); /* closing takes the open work back */
  c = open_conn(1);
  CHECK(scalar_int(c, "SELECT COUNT(*) FROM c_api WHERE k < 0") == 0, "closed without COMMIT");
  zdb_close(c);

  /* A refused login; NULL objects. */
  zdb_options o;
  zdb_options_init(&o);
  o.host = host;
  o.port = port;
  o.user = user;
  o.password = "not-the-password";
  c = zdb_connect(&o);
  CHECK(zdb_status(c) == ZDB_CONN_ERROR && strlen(zdb_error_message(c)) > 0, "wrong password accepted");
  /* The message may end up in logs, so it must not repeat the password. */
  CHECK(strstr(zdb_error_message(c), "not-the-password") == NULL, "the password shows in the error");
  r = zdb_query(c, "SELECT 1 FROM DUAL");
  CHECK(zdb_result_status(r) == ZDB_CONN_ERROR, "query on a failed connection");
  zdb_result_free(r);
  zdb_close(c);
  CHECK(zdb_status(NULL) == ZDB_CONN_ERROR && zdb_nrows(NULL) == 0, "NULL objects");
}

static int run_cmd(const char *cmd) { return system(cmd); }

/* One line in the file stands for one ended server run; a missing file means none so far. */
static int ends_so_far(void) {
  char path[4096], line[512];
  snprintf(path, sizeof path, "%s/server.exits", root);
  int ends = 0;
  FILE *f = fopen(path, "r");
  if (f) {
    while (fgets(line, sizeof line, f)) ends++;
    fclose(f);
  }
  return ends;
}

/* Returns -1 when the file or the PID line is missing. If there are several such lines, the last
   one wins. */
static long server_pid(void) {
  /* The fixture names the run's output after the number of earlier ends. */
  char path[4096], line[512];
  int ends = ends_so_far();
  /* After two ends, for example, the running server writes to server.2.out; the first run has no
     number. */
  if (ends) snprintf(path, sizeof path, "%s/server.%d.out", root, ends);
  else snprintf(path, sizeof path, "%s/server.out", root);
  FILE *f = fopen(path, "r");
  long pid = -1;
  if (!f) return -1;
  while (fgets(line, sizeof line, f)) {
    char *p = strstr(line, "database server PID=");
    if (p) pid = atol(p + strlen("database server PID="));
  }
  fclose(f);
  return pid;
}

/* The certificate must be in place before the kill, because the server reads it while starting. */
static void tls(void) {
  char dir[4096], crt[4200], cmd[9000];
  snprintf(dir, sizeof dir, "%s/BIN", home);
  mkdir(dir, 0700);
  snprintf(dir, sizeof dir, "%s/BIN/tls", home);
  mkdir(dir, 0700);
  snprintf(crt, sizeof crt, "%s/database.crt", dir);
  /* The certificate is self-signed, so the same file later serves as the trusted authority. Its
     subjectAltName has to cover the address the client connects to. */
  snprintf(cmd, sizeof cmd,
           "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zeptdb-c-test "
           "-addext subjectAltName=IP:127.0.0.1 -keyout '%s/database.key' -out '%s' >/dev/null 2>&1",
           dir, crt);
  CHECK(run_cmd(cmd) == 0, "openssl did not make a certificate");
  /* Taken before the kill, so that the loop below can tell a new end from earlier ones. */
  const int ends = ends_so_far();
  long pid = server_pid();
  CHECK(pid > 0, "no server process id");
  /* Needed before kill: a pid of -1 would send the signal to every process this user may signal,
     and 0 to the whole process group. */
  if (pid <= 0) return;
  kill((pid_t)pid, SIGKILL);
  /* The fixture starts the server again; it reads the certificate then. */
  const char *slow = getenv("ZP_TEST_SLOWDOWN");
  /* Missing, zero or non-numeric text leaves the limit at 120 seconds; a factor of 2.5 makes it
     300. */
  double limit = 120.0 * (slow && atof(slow) > 0 ? atof(slow) : 1.0);
  zdb_conn *c = NULL;
  for (double waited = 0; waited < limit; waited += 0.1) {
    /* Each pass drops the attempt before it. On the first pass c is NULL. */
    zdb_close(c);
    c = NULL;
    /* Connecting waits until the end is on record, so an answer cannot come from the old server. */
    if (ends_so_far() > ends) {
      c = open_conn(1);
      if (zdb_status(c) == ZDB_OK) break;
    }
    struct timespec ts = {0, 100000000};
    nanosleep(&ts, NULL);
  }
  CHECK(zdb_status(c) == ZDB_OK, "the server did not come back: %s", zdb_error_message(c));
  zdb_close(c);

  zdb_options o;
  zdb_options_init(&o);
  o.host = host;
  o.port = port;
  o.user = user;
  o.password = password;
  o.encryption = ZDB_TLS;
  o.tls_ca_file = crt;
  c = zdb_connect(&o);
  CHECK(zdb_status(c) == ZDB_OK, "TLS with the certificate's authority: %s", zdb_error_message(c));
  /* The rows must have survived the SIGKILL, which gave the server no chance to shut down in
     order. */
  CHECK(scalar_int(c, "SELECT COUNT(*) FROM c_api") == 1000, "a statement over TLS");
  zdb_close(c);
  o.tls_ca_file = NULL; /* the system's authorities do not know it */
  c = zdb_connect(&o);
  CHECK(zdb_status(c) == ZDB_CONN_ERROR, "an untrusted certificate was accepted");
  zdb_close(c);
  /* Still without an authority file, so only switching the check off can let this login through. */
  o.tls_verify = 0;
  c = zdb_connect(&o);
  CHECK(zdb_status(c) == ZDB_OK, "TLS without the check: %s", zdb_error_message(c));
  zdb_close(c);
}

/* Options come in pairs; unknown names are ignored, and so is a last option without a value. */
int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--host")) host = argv[i + 1];
    else if (!strcmp(argv[i], "--port")) port = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--user")) user = argv[i + 1];
    else if (!strcmp(argv[i], "--password")) password = argv[i + 1];
    else if (!strcmp(argv[i], "--root")) root = argv[i + 1];
    else if (!strcmp(argv[i], "--home")) home = argv[i + 1];
  }
  /* atoi gives 0 for text that is no number, so a bad port ends here too. Status 2 sets wrong
     usage apart from failed checks, which give 1. */
  if (port <= 0 || !*root || !*home) {
    fprintf(stderr, "usage: c_api_check --host H --port P --user U --password PW --root DIR --home DIR\n");
    return 2;
  }
  statements();
  tls();
  if (failures) fprintf(stderr, "c_api_check: %d failure(s)\n", failures);
  return failures ? 1 : 0;
}
