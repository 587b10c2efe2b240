// LIMIT and OFFSET: see limitscan.h.
#include "executor/limitscan.h"

#include <algorithm>
#include <cmath>

#include "executor/ejcreate_iface.h"
#include "executor/prun.h"
#include "executor/seqscan.h"

// Contract (estimates): with the child's rows c and cost k, offset a and
// limit b: the cost is k scaled by min(c, a + b) / c (0 when c is 0), the
// rows min(b, c - a), 0 when c - a is not positive. A negative limit is no
// limit: the cost is the child's and the rows c - a.
LimitScan::LimitScan(Scan *input, int off, int lim, uint16_t step, uint16_t second_step)
    : Scan(TAG_LIMIT_SCAN, 0), offset(off), limit(lim), child(input) {
  ws_off = child->ws_off;
  target_num = child->target_num;
  step_no = step;
  input_no = second_step;
  const double c = child->est_rows, k = child->est_cost;
  const double whole = std::isnan(c) ? c : std::trunc(c);
  double m = whole;
  if (lim >= 0) {
    const auto s = static_cast<double>(static_cast<int64_t>(off) + lim);
    if (!std::isnan(c) && s < c) m = std::trunc(s);
  }
  est_cost = c == 0 ? 0 : m / c * k;
  const double d = whole - off;
  if (d > 0)
    est_rows = lim >= 0 ? std::min(static_cast<double>(lim), d) : d;
  else
    est_rows = std::isnan(d) ? d : 0;
}

void LimitScan::init(char *ws) { child->init(ws); }

bool LimitScan::begin(char *ws) {
  if (limit == 0) return false;
  return child->begin(ws);
}

// Contract: child rows are taken while the child's row count is at most
// offset; the next one is returned when count - offset <= limit (signed
// 64-bit; any count when limit is negative). The call that finds row
// offset + limit + 1 is false and leaves the child as it is.
bool LimitScan::next(char *ws) {
  for (;;) {
    if (!child->next(ws)) return false;
    const int64_t n = child->op_state(ws)->rows;
    if (n <= static_cast<int64_t>(offset)) continue;
    return limit < 0 || n - static_cast<int64_t>(offset) <= static_cast<int64_t>(limit);
  }
}

bool LimitScan::marked(char *ws) { return child->marked(ws); }
void LimitScan::mark(char *ws) { child->mark(ws); }
void LimitScan::label(char *ws) { child->label(ws); }
void LimitScan::rewind(char *ws) { child->rewind(ws); }
void LimitScan::pause(char *ws) { child->pause(ws); }
void LimitScan::stop(char *ws) { child->stop(ws); }
void LimitScan::clean(char *ws) { child->clean(ws); }
bool LimitScan::is_tab_scan() const { return child->is_tab_scan(); }

bool LimitScan::isdel(char *ws) {
  if (child->tag == TAG_LIMIT_SCAN) return static_cast<LimitScan *>(child)->isdel(ws);
  if (child->is_tab_scan()) return static_cast<TabScan *>(child)->isdel(ws);
  return false;
}

// Contract: see prun.h. Every row of the child comes to this node, where one
// LIMIT worker applies the window; 1 when the child has producers, else the
// child's count.
int LimitScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                   int32_t mode, int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const PE me = local_pe();
  int h = run_child(child, ws, query_id, pe_num, pes, step_no, me, DIST_ONE, start);
  rfc_cre_limit_scan_ej(ws, me, query_id, step_no, static_cast<uint16_t>(parent_step), input_no,
                        static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, target_num, nullptr, nullptr,
                        offset, limit, h);
  eje_note(producers, me.node, step_no, 0);
  return h > 0 ? 1 : h;
}
