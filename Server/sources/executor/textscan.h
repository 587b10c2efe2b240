// The scan of a delimited text file: the session's external tables of the
// text format and the server's log tables (ERROR.LOG and its kin).
//
// The file is read from its start at every begin, skipping a leading UTF-8
// byte-order mark. A row is the text before the next row delimiter (text
// after the last one is not a row: it may still be being appended); within
// a row, field i before the i-th field delimiter belongs to column i. Fewer
// fields leave the last columns NULL, more are ignored, an empty field is
// NULL. There is no quoting. A row without any field delimiter is field 0
// of a one-column table; in a wider table it is skipped with a trace line.
// A field that does not convert to its column's type skips its row.
//
// An external table's file is opened read-only, never through a symbolic
// link, and only inside the external-table directory (checked again at
// every open): a file that cannot be opened raises 39. A log table keeps
// its fixed path; a log file not written yet gives no rows. Log tables
// hold every user's statements: only the system and administrators read
// them (vtab_upper.check_admin).
#pragma once

#include <cstdint>

#include "executor/scan.h"

struct CharSet;
struct LogTable;
struct MemCtx;
struct Record;
struct SRow;
struct ZPVar;
template <class T>
struct XVector;

enum : int32_t { TAG_TEXT_SCAN = 841 };

// An open file of a scan: its descriptor and the close operation.
struct FileHandle {
  int fd;  // -1 once closed
  void (*close)(FileHandle *);
};
// Closes the file when it is still open, forgets it and frees the handle
// (made in the current memory context by the scan).
void close_file(FileHandle *h);

// Opens an external table's file read-only, never through a symbolic link,
// when its directory resolves inside the external-table directory (the
// parameter ext_table_dir under the work directory); -1 otherwise.
int open_ext_file(const char *path);

// Converts the text [start, end) into out by the column type: BOOLEAN
// "TRUE" or "T" in any case (anything else false), TINYINT to INTEGER the
// leading base-10 integer clamped to 32 bits and cut to the column's width,
// BIGINT and NUMERIC exactly (73 when the text is not a number or does not
// fit), FLOAT and DOUBLE, DATE and DATETIME by the date format (null: the
// server's), TIME, INTERVAL DAY TO SECOND, CHAR and CLOB without trailing
// blanks (the first byte stays) converted from the file's character set to
// the session's when both are known and differ, BINARY and BLOB as they
// are, BIT and VARBIT as "0" and "1" characters (1368 for any other). An
// empty text, and a type not listed, give NULL. The byte at end may be
// overwritten with 0.
void str2var(int type_id, int type_mod, char *start, char *end, const CharSet *file_cset, ZPVar *out,
             const char *date_fmt);

// The shift table of a row delimiter d of length n: entry 0 is 0, entry 1
// is 1, and entry m (2 <= m < n) is m minus the longest proper border of
// d[0..m-1]. shift has room for n entries (at least 2).
void text_delim_shifts(const char *d, int n, int32_t *shift);

// Every row of a text file table as SRow images in ctx, read as the scan
// reads them: the local rows of a log table's cluster-wide twin.
void make_text_rows(MemCtx *ctx, LogTable *t, XVector<SRow *> &rows);

class TextReader;

struct TextScanState {
  OpState op;
  TextReader *reader;  // the open file, its buffer and the column record
};

class TextScan : public Scan {
 public:
  TextScan(MemCtx *ctx, LogTable *t, Eval **tgts, int n, Eval *filt, uint16_t step, uint8_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  TextScanState *st(char *ws) const { return state<TextScanState>(ws); }

  LogTable *table;
  int32_t col_num;
  int32_t *shift;  // the row delimiter's shift table, one entry per delimiter byte
};
