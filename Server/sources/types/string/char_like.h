// LIKE and NOT LIKE with a constant pattern, prepared once when the
// expression is built instead of once per row: the ESCAPE checks are made
// there, and the pattern is cut into runs of literal characters and
// one-character wildcards between its many-character wildcards. A text the
// runs can judge (every byte a whole character of the collation: any text
// under the byte collations, an ASCII text under UTF-8 and the multi-byte
// sets) is matched by the runs over the collation's weights; any other text
// goes to the collation's own wildcard comparison with the prepared pattern.
// Both give the result the operator gives for the same operands.
#pragma once

#include "types/ttype.h"

struct CharSet;
struct MemCtx;

struct LikeProg;

// Contract: a program for LIKE (not_like false) or NOT LIKE with this
// pattern and ESCAPE cell (null or a NULL cell: no ESCAPE), for the current
// character set and the current backslash_escapes setting, from ctx. Null
// when the operator must judge every row itself: a NULL pattern, or an
// ESCAPE or pattern the operator refuses (its errors are raised per row, as
// before).
const LikeProg *like_prepare(MemCtx *ctx, const ZPVar *pattern, const ZPVar *escape, bool not_like);

// Contract: the operator's result for text under program p into r (NULL for
// a NULL text, else the BOOLEAN) and true; false, r untouched, when the
// current character set or backslash_escapes differ from those p was
// prepared under, so that the operator must be called.
bool like_run(const LikeProg *p, const ZPVar *text, ZPVar *r);

// The match alone (for tests): 1 match, 0 no match, -1 as like_run's false.
int like_prog_match(const LikeProg *p, const char *text, uint32_t len);
