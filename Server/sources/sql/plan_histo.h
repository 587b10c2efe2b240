// Estimates from a column's most-common-value list (Mcv) and histogram
// (Histo): the share of rows a LIKE pattern or a constant key range keeps,
// the share equal to, above or below one value, and the helpers that apply
// an operator to the list's values and place a string inside a bucket.
//
// The Field is passed by value, a copy of the cached column's descriptor;
// values are in the column's type (patterns and like-range bounds are CHAR
// values of a CHAR column). Every share is a fraction of all the table's
// rows, NULLs included: the non-null rate N scales the histogram part.
#pragma once

#include "catalog/col_stats.h"
#include "catalog/table.h"
#include "parser/expr_nodes.h"

struct Operator;

// lo and hi comparing equal: lo is a LIKE pattern ('\' escapes, '%' and '_'
// wildcards) and e the LIKE comparison (null when the caller has none);
// otherwise the range [lo, hi]. A NULL bound keeps no row. In [0, 1].
double compute_like_select_rate(Field f, ExprOp *e, const ZPVar *lo, const ZPVar *hi);

// The share of rows equal to v: its common-value frequency, else the
// non-common share spread over the other distinct values.
double histogram_compute_equal_select_rate(Field f, const ZPVar *v);

// The share of rows above v (isgt) or below it, v itself counted when iseq,
// read from the histogram's bucket of v.
double histogram_compute_not_equal_select_rate(Field f, const ZPVar *v, bool isgt, bool iseq);

// The share of rows in [lo, hi) (hi null: at or above lo).
double histogram_prefix_selectivity(Field f, const ZPVar *lo, const ZPVar *hi);

// The summed frequency of the common values for which `value op pattern`
// holds; sumcommon receives the sum of all the list's frequencies.
double mcv_compute_select_rate(Operator *op, const Mcv *mcv, double &sumcommon, const ZPVar *pattern);

// The share of interior histogram bounds for which `bound op pattern` holds;
// -1 with fewer than 10 bounds.
double histogram_compute_select_rate(Operator *op, const Histo *h, const ZPVar *pattern);

// The first (at most 12) bytes of s read as a fraction in base
// high - low + 1; bytes outside [low, high] count as just outside it.
double convert_one_string_to_scalar(const char *s, int len, int low, int high);

// One comparison of the column with v (isgt/iseq as above) from the
// histogram and the common values that e's operator accepts.
double histogram_compute_range_select_rate(Field f, ExprOp *e, const ZPVar *v, bool isgt, bool iseq);

// The value of constant e in the column's type, for comparing with the
// column's statistics: e's own value when it has the column's type, else a
// lossless conversion into *scratch (release it with var_free). Null when e
// is not a non-NULL constant or the conversion fails or loses information.
const ZPVar *histogram_column_value(const Field *f, const Expr *e, ZPVar *scratch);
