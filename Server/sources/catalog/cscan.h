// The catalog cursor: reads the rows of one system table that match a few
// equality keys, keeps them in memory and changes or removes the row it
// stands on in the caller's transaction; and the typed access to the
// columns of its current row and of records built for a system table.
//
// Calling order: construct (in a zero-filled block of a memory context),
// add_key any number of times, begin, then next followed by getters and,
// where wanted, update or remove of that row; finally the destructor and
// the block's release (cscan_free).
#pragma once

#include <cstdint>

#include "frame/containers.h"

struct Eval;
struct IKey;
struct Index;
struct MemCtx;
struct Record;
struct SRow;
struct Table;
struct ZPVar;
class Scan;

class CScan {
 public:
  // db above 0 adds the key DB_ID = db; key_name (when given) the key
  // key_name = key_value. for_update: the caller will update or remove rows,
  // so each row is locked for the current transaction as it is read.
  CScan(int db, Table *table, const char *key_name, ZPVar *key_value, bool for_update);
  ~CScan();
  CScan(const CScan &) = delete;
  CScan &operator=(const CScan &) = delete;

  // One more equality key; it joins the filter only.
  void add_key(const char *name, ZPVar *value);
  // Reads every matching row; true when there is at least one.
  bool begin();
  // Moves to the next row and unpacks its values; false after the last.
  bool next();
  // Replaces the current row by rec (cells left NULL and unassigned keep
  // the old values). Only on a cursor opened for update.
  void update(Record *rec);
  // Deletes the current row. Only on a cursor opened for update.
  void remove();

  // The values of the current row: the table's columns, then ROWID and
  // ROWVER.
  ZPVar *values() const;

  MemCtx *mem;
  IKey *idx_key;  // the index bound (constants of the keys), both lower and upper
  int32_t nvals;
  int32_t cur;
  XVector<SRow *> rows;
  Eval **field_vals;
  Eval *filter;
  Scan *scan;
  int32_t work_size;
  char *work;
  bool for_update;
  Table *table;
  Index *index;
};

// A cursor in a zero-filled block of ctx, and its destruction with the
// block's release.
CScan *cscan_new(MemCtx *ctx, int db, Table *table, const char *key_name, ZPVar *key_value, bool for_update);
void cscan_free(CScan *s);

// Frees the cursor it holds when it goes out of scope, also while an error
// passes through: the owner's one release of a cursor.
class CScanHold {
 public:
  explicit CScanHold(CScan *s) : s_(s) {}
  ~CScanHold() { cscan_free(s_); }
  CScanHold(const CScanHold &) = delete;
  CScanHold &operator=(const CScanHold &) = delete;
  CScan *get() const { return s_; }
  CScan *operator->() const { return s_; }

 private:
  CScan *s_;
};

// Pause (microseconds) before a collection that failed with an error of
// level 1 to 3 is started again; tests shorten it.
extern int cscan_retry_us;

// The column number of a name in the table's columns, in column order by
// the catalog name rule; -1 when none.
int cata_col_no(const Table *t, const char *name);

// Unpacks an SRow image into consecutive value cells (values longer than 8
// bytes point into the image).
void srow2vars(const SRow *row, ZPVar *vals);

// Getters of the current row's columns by name (NULL, or no current row,
// gives 0, null or true for cata_test_null). An unknown column raises 654
// and leaves the cursor to its owner.
int get_field_len(CScan *s, const char *name);
char get_field_char(CScan *s, const char *name);
char *get_field_str(CScan *s, const char *name);
const void *get_field_bin(CScan *s, const char *name);
char *get_field_clob(CScan *s, const char *name);
bool get_field_bool(CScan *s, const char *name);
int8_t get_field_i1(CScan *s, const char *name);
int16_t get_field_i2(CScan *s, const char *name);
int32_t get_field_i4(CScan *s, const char *name);
int32_t get_field_oid(CScan *s, const char *name);
int64_t get_field_i8(CScan *s, const char *name);
float get_field_r4(CScan *s, const char *name);
double get_field_r8(CScan *s, const char *name);
bool cata_test_null(CScan *s, const char *name);

// Makes rec a full copy of the cursor's current row.
void init_record(Record *rec, CScan *s);
struct ROWID;
// A record of n shallow copies of the value cells vals[0..n-1] (none owns
// what it points at) and, from vals[n], the row's ROWID: the old image a
// cursor's update or delete passes to the row operations.
Record *shallow_row_image(ZPVar *vals, int n, ROWID &rowid);

// Setters of a record of a system table by column name; an unknown column
// raises 308 and leaves the record as it was.
void set_field_i8(Record *rec, Table *t, const char *name, long long v);
void set_field_i4(Record *rec, Table *t, const char *name, int v);
void set_field_oid(Record *rec, Table *t, const char *name, int v);
void set_field_i2(Record *rec, Table *t, const char *name, short v);
void set_field_bool(Record *rec, Table *t, const char *name, signed char v);
void set_field_i1(Record *rec, Table *t, const char *name, signed char v);
void set_field_r4(Record *rec, Table *t, const char *name, float v);
void set_field_r8(Record *rec, Table *t, const char *name, double v);
void set_field_char(Record *rec, Table *t, const char *name, const char *p);
void set_field_str(Record *rec, Table *t, const char *name, const char *s);
void set_field_dbstr(Record *rec, Table *t, const char *name, const char *s);
void set_field_data(Record *rec, Table *t, const char *name, const void *data, int len);
void set_field_clob(Record *rec, Table *t, const char *name, const char *s);
void set_field_clob1(Record *rec, Table *t, const char *name, const char *s);
