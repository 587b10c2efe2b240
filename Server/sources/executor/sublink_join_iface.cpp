// Stand-ins of the sub-link join operators; see sublink_join_iface.h.
#include "executor/sublink_join_iface.h"

#include "frame/error.h"

// Pointer arguments are stored as given, not copied, so the arrays and both scans must outlive
// this node.
IndexLink::IndexLink(MemCtx *, SubLkT k, ROp o, Scan *out, Scan *s, int vc, Eval **kv, int lc, Eval **le,
                     int32_t *cm, int32_t *ti, SubLkCmp *c, int kc, Eval **ke, Eval *f, int32_t opt, int32_t m,
                     int32_t var, uint16_t step, uint16_t input)
    : Scan(TAG_INDEX_LINK, sizeof(OpState)), kind(k), op(o), outer(out), sub(s), value_count(vc), key_values(kv),
      left_count(lc), left_exprs(le), col_map(cm), type_ids(ti), cmps(c), key_count(kc), key_exprs(ke), option(opt),
      mode(m), variant(var) {
  // These three members are inherited from Scan, so they can't go in the initializer list.
  filter = f;
  step_no = step;
  input_no = input;
  // The node emits the outer side's columns by sharing its target list, never the sub-query's;
  // with a null outer the base class's values stay.
  if (out != nullptr) {
    target_num = out->target_num;
    targets = out->targets;
  }
}

void IndexLink::init(char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
