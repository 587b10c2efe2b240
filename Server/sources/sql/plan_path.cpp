// Cost formulas of the access paths; see plan_path.h.
#include "sql/plan_path.h"

#include <algorithm>

#include "frame/memctx.h"
#include "frame/sysvars.h"

const int32_t g_row_mem_cost = 3;

double path_cost_first_rows(const Path *p, double n) {
  if (n < 0 || p->rows <= 0) return path_total(p);
  return p->startup + p->run * std::min(1.0, n / p->rows);
}

// Sequential scan: C = t_rows x SSCAN_ONE_COST (or the rows of the surviving
// partitions, passed as c), startup C / rows, run the rest, rows
// max(1, t_rows x sel).
void cost_seqscan(Path *p, double t_rows, double c, double sel) {
  p->rows = std::max(1.0, t_rows * sel);
  p->startup = c / p->rows;
  p->run = c - p->startup;
}

// Nested loop: startup(o) + startup(i) + run(o) / rows(o) to the first row;
// run(o) + rows(o) x rows(i) after it.
void cost_nest_join(Path *p, const Path *o, const Path *i) {
  p->startup = o->startup + i->startup + (o->rows != 0 ? o->run / o->rows : 0.0);
  p->run = o->run + o->rows * i->rows;
}

// Hash join: both inputs read and the build side hashed and kept before the
// first row; every probe row hashed after it.
void cost_hash_join(Path *p, const Path *o, const Path *i) {
  p->startup = path_total(o) + path_total(i) + (HASH_ONE_COST + g_row_mem_cost) * i->rows;
  p->run = HASH_ONE_COST * o->rows;
}

// Index join: the driving input read first; one probe of idx_join_cost plus
// the visited index rows per driving row. A probe of a unique key settled
// by one row is priced as what it reads, one descent and one row
// (ISCAN_ONE_COST x 2), as the EXISTS probes of the sub-links are: the
// fixed idx_join_cost per probe made a hash join over a whole large table
// (TPC-H's orders, 1.5 M rows) look cheaper than a few ten thousand
// primary-key probes, which take a fraction of its time.
void cost_idx_join(Path *p, const Path *o, double t_rows, double k, bool one_row) {
  p->startup = path_total(o);
  const double probe = one_row ? ISCAN_ONE_COST * 2.0 : idx_join_cost + ISCAN_ONE_COST * std::max(1.0, t_rows * k);
  p->run = probe * o->rows;
}

void cost_setop(Path *p, const Path *l, const Path *r, int kind, bool all) {
  p->startup = path_total(l) + path_total(r) + (HASH_ONE_COST + 3) * l->rows;
  p->run = 0;
  switch (kind) {
    case 1:
      p->rows = all ? l->rows + r->rows : 0.7 * (l->rows + r->rows);
      break;
    case 2:
      p->rows = 0.3 * std::min(l->rows, r->rows);
      break;
    default:
      p->rows = 0.7 * l->rows;
      break;
  }
}

void free_path(Path *p) {
  if (p != nullptr) mc_free(p);
}
