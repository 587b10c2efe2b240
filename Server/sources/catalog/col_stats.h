// Column statistics records: the most common values (Mcv) and the bounds of
// an equal-height histogram (Histo) that hang on a column's Field, the
// working list of the analysis (McvTab), and the statistics text kept in the
// HISTOGRAM column of the column's SYS_COLUMNS row.
//
// Text: mcv-part "," histogram-part. mcv-part is `n [{v,f},...]` or "0";
// histogram-part is `m [b,...]`, or "0" without a histogram. Value texts
// escape ',', '{', '}', '[', ']' and '\' with a '\'; the reader undoes it.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct MemCtx;
struct Table;
struct XString;

enum : int32_t { MCV_MAX = 256, STATS_VALUE_TEXT_MAX = 500 };

struct Mcv {
  int32_t count;                 // entries read, 0 to MCV_MAX
  ZPVar values[MCV_MAX];         // in the column's type, most frequent first
  double frequencies[MCV_MAX];   // share of the sampled rows (NULLs included)
};

struct Histo {
  int32_t count;    // bounds
  ZPVar bounds[1];  // count cells, ascending; an unfilled bound is NULL
};

// One entry of the analysis's common-value list.
struct McvItem {
  int32_t count;     // occurrences in the sample
  int32_t position;  // first occurrence in the sorted sample
  double frequency;
  ZPVar value;
};

struct McvTab {
  int32_t capacity;
  int32_t count;
  McvItem *items;  // capacity entries, by count, largest first
};

// Parses a column's statistics text (modified in place) and sets the
// column's mcv and histo; a text without '[' sets both to null. Only for a
// table no other thread can reach yet (the loader); a cached table is
// refreshed through reget_table_stats, which replaces the records safely.
void load_mcv_histogram(Table *table, char *text, int col_no);
// Parses a whole statistics text into new records of the table's memory
// (either may come back null); a malformed text gives what reads cleanly,
// or nothing, and a trace line.
void parse_stats_text(Table *table, char *text, int col_no, Mcv **mcv, Histo **histo);
// The common-value part: never null (count 0 when there is none).
Mcv *parse_mcv(Table *table, char *text, int col_no);
// The histogram part: null when the text has no '['.
Histo *parse_histogram(Table *table, char *text, int col_no);

// Frees a record the parsers built, with the values it keeps; null is fine.
void free_mcv(Mcv *m);
void free_histo(Histo *h);

// The statistics text of value v of column col_no: its CHAR text converted
// from the thread's character set to UTF-8, trailing zero bytes dropped,
// ending at its first zero byte and cut to at most max bytes at a UTF-8
// character boundary; a new block of the current context, or null when v is
// NULL or does not convert.
char *stats_value_text(Table *table, int col_no, const ZPVar *v, int max);
// Appends text to out with ',', '{', '}', '[', ']' and '\' escaped by '\'.
void stats_append_escaped(XString &out, const char *text);
// Converts a UTF-8 value text to the column's type into out (zeroed by the
// caller); bytes held by pointer and objects are kept in ctx. False, with
// out left NULL, when the text does not convert.
bool stats_value_from_text(Table *table, int col_no, const char *text, MemCtx *ctx, ZPVar *out);
// Frees what stats_value_from_text kept in a cell and makes it NULL.
void stats_value_free(ZPVar *v);

// Readers of the statistics of cached tables (the planner) hold this guard
// while they read Field statistics and the records they point to; guards
// nest on a thread. A reload replaces statistics only while no other thread
// holds one (StatsWriteGuard).
class StatsReadGuard {
 public:
  StatsReadGuard();
  ~StatsReadGuard();
  StatsReadGuard(const StatsReadGuard &) = delete;
  StatsReadGuard &operator=(const StatsReadGuard &) = delete;
};

// Exclusive access to the statistics of every cached table: waits until no
// other thread holds a StatsReadGuard (new readers wait behind it), at most
// stats_write_wait_ms; held() tells whether it got it. When the calling
// thread itself holds a read guard, the replaced records must not be freed
// (its own caller may still hold them): may_free() says so.
class StatsWriteGuard {
 public:
  StatsWriteGuard();
  ~StatsWriteGuard();
  StatsWriteGuard(const StatsWriteGuard &) = delete;
  StatsWriteGuard &operator=(const StatsWriteGuard &) = delete;
  bool held() const { return held_; }
  bool may_free() const { return held_ && !self_reader_; }

 private:
  bool held_;
  bool self_reader_;
};

// How long a reload waits for the planners to leave (milliseconds); tests
// shorten it.
extern int stats_write_wait_ms;
