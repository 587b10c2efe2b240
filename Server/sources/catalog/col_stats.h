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
// column's mcv and histo; a text without '[' sets both to null.
void load_mcv_histogram(Table *table, char *text, int col_no);
// The common-value part: never null (count 0 when there is none).
Mcv *parse_mcv(Table *table, char *text, int col_no);
// The histogram part: null when the text has no '['.
Histo *parse_histogram(Table *table, char *text, int col_no);
