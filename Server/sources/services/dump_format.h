// The logical dump files that BACKUP TABLE, SCHEMA, USER and DATABASE
// write and RESTORE reads: the header and attribute entries every dump starts with,
// the S-texts (the byte 'S', an i32 length, the bytes), the row image of a
// table entry, the opening checks of a reader (the file's check entry, the
// header, the password), and the progress messages to the client.
//
// A table entry, named "schema.table": the S-text of the character set of
// the values, the S-text of the CREATE TABLE text with "%s" for the table
// name, the rows (i64 length, null map, values), an i64 0, the i32 number
// of CREATE INDEX texts and, when there are any, their S-text.
//
// A database dump holds "$SYS_TABLES" before its tables: per stored catalog
// table k (0 to 43, not 24 and 36) the i32 k, the i32 count of the
// database's rows, then those rows in the row format below.
//
// A row: (n + 3) / 4 map bytes for the n live columns, two bits a column
// (NULL; the length prefix is 4 bytes), then per non-NULL value its length
// (an i16 below 32768, else an i32) and its stored bytes; a large object
// gives its contents.
#pragma once

#include <cstdint>
#include <string>

class BackupFile;
class SimpleBackupFile;
struct CharSet;
struct Record;
struct Table;
struct TType;
struct ZPVar;

constexpr const char *DUMP_HEADER_ENTRY = "Zept Dump File";
constexpr const char *DUMP_VERSION_TEXT = "Zept Dump 12.10.7";
constexpr const char *DUMP_ATTR_ENTRY = "Zept Dump Attr";
constexpr const char *DUMP_USER_TABLES = "$USER_TABLES";
constexpr const char *DUMP_SYS_TABLES = "$SYS_TABLES";

// The header and attribute entries; then the cipher (password not empty)
// and compression (compress above 0) of the entries that follow.
void dump_write_header(BackupFile *bf);
void dump_write_attr(BackupFile *bf, const char *password, int compress);

void dump_put_stext(BackupFile *bf, const char *text, size_t len);
// An S-text of the current entry; 71 when the 'S' is missing, 822 naming
// the entry when it is cut short.
std::string dump_get_stext(SimpleBackupFile *bf);
int32_t dump_get_i32(BackupFile *bf);  // 0 when fewer than 4 bytes come
int64_t dump_get_i64(BackupFile *bf);  // 0 when fewer than 8 bytes come

// One row of t (one cell per column of t, as a scan gives them): its image.
void dump_put_row(BackupFile *bf, Table *t, const Record *rec);
// The image of a row of n values: types[i] is the type of cells[i] (a
// large-object type writes the object's contents).
void dump_put_cells(BackupFile *bf, int n, const TType *const *types, const ZPVar *const *cells);
// Contract: decodes a row image of len bytes into rec (one cell per column
// of t, cleared first; dropped columns stay NULL) by the columns' restore
// operations in the dump's character set cs; the cells may point into row.
// 71 when the image does not hold the map and values it announces.
void dump_row_to_record(Table *t, const char *row, int64_t len, Record *rec, const CharSet *cs);

// A dump opened for reading: checked whole (1199 incomplete, 822 damaged
// naming the entry), header (835, 71, 841), password (1121) and attribute
// entry read, cipher and compression set for the entries after it. The
// file is positioned after the attribute entry. db_path names the file in
// errors.
struct DumpReader {
  SimpleBackupFile *bf = nullptr;
  std::string db_path;
  bool keyed = false;  // the attribute entry's password flag was set
  bool attr = false;   // the second entry is the attribute entry
  DumpReader() = default;
  DumpReader(const DumpReader &) = delete;
  DumpReader &operator=(const DumpReader &) = delete;
  ~DumpReader();
};
void dump_open_read(DumpReader &r, const std::string &db_path, const char *password);

// The header and attribute checks of a file being appended to (835, 836,
// 1241, 1242): the file's own check has been verified by the caller.
void dump_check_append(SimpleBackupFile *bf, const std::string &db_path, const char *password, int compress);

// 'M' to the client (when the session has one): the text converted from
// UTF-8 to the connection's character set, then a flush.
void dump_send_msg(const std::string &text);
// 'W' to the client (when the session has one): "[E<code>] <message>
// (table <name>)" of the thread's current error, in the connection's
// character set with its NUL, then a flush.
void dump_send_warning(const std::string &table);
// The name padded with a blank and '-' to 63 characters (a longer name as
// it is).
std::string dump_pad63(const std::string &name);
