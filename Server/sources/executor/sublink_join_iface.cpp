// Stand-ins of the sub-link join operators; see sublink_join_iface.h.
#include "executor/sublink_join_iface.h"

#include "frame/error.h"

HashLink::HashLink(MemCtx *, SubLkT k, ROp o, Scan *out, Scan *s, int lc, Eval **le, int32_t *cm, int32_t *ti,
                   SubLkCmp *c, bool same, int kc, Eval **ke, Eval *f, Eval *res, int32_t opt, int32_t m,
                   uint16_t step, uint16_t input)
    : Scan(TAG_HASH_LINK, sizeof(OpState)), kind(k), op(o), outer(out), sub(s), left_count(lc), left_exprs(le),
      col_map(cm), type_ids(ti), cmps(c), same_keys(same), key_count(kc), key_exprs(ke), residual(res), option(opt),
      mode(m) {
  filter = f;
  step_no = step;
  input_no = input;
  if (out != nullptr) {
    target_num = out->target_num;
    targets = out->targets;
  }
  // An undefined estimate (NaN) compares false: direction 0.
  dir = out != nullptr && s != nullptr && s->est_rows > 1.5 * out->est_rows ? 1 : 0;
}

void HashLink::init(char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
