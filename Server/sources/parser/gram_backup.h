// Nodes of the statements that move whole databases, schemas, users and
// tables in and out of the server (BACKUP, EXPORT, RESTORE, IMPORT, LOAD
// TABLE) and of the encryption statements (CREATE/DROP ENCRYPTOR, ENCRYPT,
// DECRYPT, START DATABASE WITH PASSWORD). None of them carries a location:
// the location words stay zero. Every node is zeroed on allocation; a field
// a production does not name stays zero or null.
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"
#include "parser/lexer.h"

#define ZP_BACKUP_STMT_HEAD \
  ZP_LOC_HEAD;              \
  int32_t parallel;         \
  int32_t dml_flags

// ---- backup and export ---------------------------------------------------------------

// BackupStmt.backup_kind.
enum { BACKUP_SYSTEM = 0, BACKUP_DATABASE = 1, BACKUP_USER = 2, BACKUP_SCHEMA = 3, BACKUP_TABLE = 4,
       BACKUP_EXPORT_DATABASE = 6, BACKUP_EXPORT_TABLE = 7 };

// BACKUP and EXPORT. parallel is parallel_opt of BACKUP SYSTEM/DATABASE and
// of EXPORT, 0 for the other BACKUP forms.
struct BackupStmt {
  ZP_BACKUP_STMT_HEAD;
  int32_t backup_kind;  // BACKUP_*
  char *object;         // user, schema or table name
  char *path;           // target file path (UTF-8)
  int64_t trans_from;   // EXPORT: first transaction of the range, 0 when absent
  int64_t trans_to;     // EXPORT: last transaction of the range, -1 when absent
  uint8_t incremental;  // INCREMENT
  uint8_t append;       // APPEND TO path
  uint8_t online;       // opt_online
  char *encryptor;      // ENCRYPTOR IS text (UTF-8), null when absent
  int32_t compress;     // 1 COMPRESS or no clause, 0 NOCOMPRESS
  uint8_t all_nodes;    // ALL NODE
};

// ---- restore, import and load ------------------------------------------------------------

// ImportStmt.import_kind.
enum { IMPORT_RESTORE_SYSTEM = 0, IMPORT_RESTORE_DATABASE = 1, IMPORT_RESTORE_USER = 2,
       IMPORT_RESTORE_SCHEMA = 3, IMPORT_RESTORE_TABLE = 4, IMPORT_TABLE = 5, IMPORT_LOAD_TABLE = 6 };

// ImportStmt.append_mode.
enum { IMPORT_APPEND = 1, IMPORT_REPLACE = 2 };

// RESTORE, IMPORT and LOAD TABLE. parallel is parallel_opt of the RESTORE
// forms, the whole parallel_opt2 value of LOAD TABLE (both degrees), 0 for
// IMPORT.
struct ImportStmt {
  ZP_BACKUP_STMT_HEAD;
  int32_t import_kind;  // IMPORT_*
  char *object;         // null for RESTORE SYSTEM and RESTORE ALL TABLE
  char *rename_to;      // RENAME TO name
  char *path;           // backup file path (UTF-8)
  char *encryptor;      // ENCRYPTOR IS text (UTF-8)
  char *until_time;     // UNTIL TIME text (UTF-8), "NOW" for UNTIL CURRENT TIME
  int64_t until_trans;  // UNTIL TRANSACTION n
  char *field_sep;      // FIELDS TERMINATED BY bytes
  char *record_sep;     // RECORDS DELIMITED BY bytes
  List *columns;        // IMPORT column list: the nodes of columnList, as INSERT builds them
  Node *query;          // SelectStmt of IMPORT ... FROM select
  int32_t append_mode;  // IMPORT_APPEND or IMPORT_REPLACE
  int32_t import_mode;  // USE MODE n; 1 when absent
  uint8_t reindex;      // WITH REINDEX
  uint8_t all_nodes;    // ALL NODE
};

// ---- encryption ----------------------------------------------------------------------

// CREATE ENCRYPTOR name BY key. key_text is a secret: the grammar marks its
// span so that logged request texts mask it.
struct CreateEncryptStmt {
  ZP_BACKUP_STMT_HEAD;
  char *encryptor;  // encryptor name (UTF-8)
  char *key_text;   // the BY text (UTF-8)
};

// DROP ENCRYPTOR: the head only.
struct DropEncryptStmt {
  ZP_BACKUP_STMT_HEAD;
};

// EncryptStmt.encrypt_kind.
enum { ENCRYPT_DATABASE = 1, ENCRYPT_USER = 2, ENCRYPT_TABLE = 3 };

struct EncryptStmt {
  ZP_BACKUP_STMT_HEAD;
  int32_t encrypt_kind;  // ENCRYPT_*
  char *object;          // user or table name
  int32_t encryptor_no;  // BY n: built-in encryptor number, 2 to 255; 0 for BY text
  char *encryptor;       // BY text: encryptor name (UTF-8), null for BY n
  uint8_t cascade;
  uint8_t force;
};

// DECRYPT ALL stores a one-element list whose element is null.
struct DecryptStmt {
  ZP_BACKUP_STMT_HEAD;
  List *tables;  // table names (texts)
};

// START DATABASE WITH PASSWORD text. password is a secret: its span is
// marked so that logged request texts mask it.
struct StartEncryptdb {
  ZP_BACKUP_STMT_HEAD;
  char *password;  // UTF-8
};

// ---- builders of the grammar's actions ---------------------------------------------

// The transaction range of EXPORT (first, last; {0, -1} when absent) and the
// target of BACKUP (append flag and UTF-8 path), as the grammar passes them
// between its rules.
struct TransRange {
  int64_t first;
  int64_t last;
};
struct BackupPath {
  uint8_t append;
  char *path;
};
TransRange *trans_range(int64_t first, int64_t last);
BackupPath *backup_path(uint8_t append, char *path);
// The number written by the leading decimal digits of a numeric literal
// (after blanks and an optional '-'), as a transaction number is read from
// an FCONST. Digits past the int64 range record ERR_DATA_OVERFLOW against
// loc; the result is then 0.
int64_t leading_int64(const char *text, const TokLoc &loc);

// EXPORT DATABASE / TABLE (kind BACKUP_EXPORT_*).
BackupStmt *make_export(int kind, char *object, TransRange *range, char *encryptor, int32_t compress,
                        int32_t parallel);
// BACKUP of a kind; the caller sets what only the SYSTEM/DATABASE form has.
BackupStmt *make_backup(int kind, char *object, BackupPath *path, char *encryptor, int32_t compress,
                        uint8_t all_nodes);

// IMPORT ... FROM STREAM [RECORDS DELIMITED BY r FIELDS TERMINATED BY f].
ImportStmt *make_import_stream(int32_t append_mode, char *table, char *record_sep, char *field_sep,
                               int32_t import_mode);
// IMPORT ... [(columns)] FROM select.
ImportStmt *make_import_query(int32_t append_mode, char *table, List *columns, Node *query);
// RESTORE DATABASE / USER / SCHEMA / TABLE and RESTORE ALL TABLE.
ImportStmt *make_restore(int kind, char *object, char *rename_to, char *path, char *encryptor, int32_t parallel,
                         uint8_t reindex, uint8_t all_nodes);
// The node of RESTORE SYSTEM with its UNTIL point (time text, or transaction).
ImportStmt *restore_until(char *until_time, int64_t until_trans);
// LOAD TABLE; parallel is the whole parallel_opt2 value.
ImportStmt *make_load(int32_t append_mode, char *table, char *record_sep, char *field_sep, int32_t parallel);

CreateEncryptStmt *make_create_encryptor(char *encryptor, char *key_text);
// ENCRYPT ... BY n: a built-in encryptor number must lie in 2 to 255, else
// error 1170 is recorded against loc (the node is built all the same).
EncryptStmt *encrypt_by_number(int kind, char *object, int32_t n, uint8_t cascade, uint8_t force,
                               const TokLoc &loc);
// ENCRYPT ... BY text: an encryptor named by the text.
EncryptStmt *encrypt_by_name(int kind, char *object, char *encryptor, uint8_t cascade, uint8_t force);
DecryptStmt *make_decrypt(List *tables);
StartEncryptdb *make_start_encryptdb(char *password);
