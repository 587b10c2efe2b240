// Row-level view and trigger hooks; see trig_run.h.
#include "catalog/trig_run.h"

#include "catalog/cur_row.h"
#include "catalog/trigger.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "types/zpvar.h"

TrigBodyFn trig_body_fn = nullptr;

namespace trig_run_impl {
namespace {

constexpr auto kErrViewCond = static_cast<ZPErrNo>(939);  // 新记录数据违反视图条件
// Workspace of one condition: conditions over one row need little of it.
constexpr int kRowCondWs = 512;

// The row slots for the scope: the current row (read by column values) and
// the old row, the current-scan slot cleared; all put back at the end.
class RowSlots {
 public:
  RowSlots(Record *cur, Record *old, bool set_old)
      : thd_(curr_thd()), vals_(thd_->cur_values), new_(thd_->new_rec), old_(thd_->old_rec), row_(cur_row()) {
    thd_->cur_values = cur;
    thd_->new_rec = cur;
    if (set_old) thd_->old_rec = old;
    cur_row().body = nullptr;
  }
  ~RowSlots() {
    thd_->cur_values = vals_;
    thd_->new_rec = new_;
    thd_->old_rec = old_;
    cur_row() = row_;
  }
  RowSlots(const RowSlots &) = delete;
  RowSlots &operator=(const RowSlots &) = delete;

 private:
  Thd *thd_;
  Record *vals_, *new_, *old_;
  CurRow row_;
};

// The value byte of a BOOLEAN result: -1 for NULL.
int eval_bool(Eval *cond) {
  ZPVar v{};
  struct Free {
    ZPVar *v;
    ~Free() { var_free(v); }
  } f{&v};
  alignas(16) char ws[kRowCondWs] = {};
  compute_expr(cond, &v, ws);
  if (var_is_null(&v)) return -1;
  return static_cast<unsigned char>(var_data(&v)[0]);
}

// Keeps trig on the thread's stack of running triggers for the scope.
class TrigFrame {
 public:
  TrigFrame(Thd *thd, Trigger *trig) : thd_(thd) { thd_->trig_stack[thd_->trig_depth++] = trig; }
  ~TrigFrame() { thd_->trig_stack[--thd_->trig_depth] = nullptr; }
  TrigFrame(const TrigFrame &) = delete;
  TrigFrame &operator=(const TrigFrame &) = delete;

 private:
  Thd *thd_;
};

}  // namespace
}  // namespace trig_run_impl

using namespace trig_run_impl;

bool check_view_cond(Table *, Eval *cond, Record *rec) {
  int b;
  {
    RowSlots slots(rec, nullptr, false);
    b = eval_bool(cond);
  }
  if (b > 0) return true;
  zp_raise(ZP_ERROR, kErrViewCond);
}

bool check_trig_cond(Trigger *trig, Record *new_rec, Record *old_rec) {
  if (trig->when == nullptr) return true;
  RowSlots slots(new_rec, old_rec, true);
  return eval_bool(trig->when) == 1;
}

// Contract: masks first (a trigger off the event or the timing is done
// without running), then the nesting rules (full stack or the trigger
// already on it: false), then the body with the trigger on the stack and the
// row slots set; stack and slots are put back however the body ends.
bool run_trigger(Trigger *trig, Record *new_rec, Record *old_rec, int event, int timing) {
  if ((event & trig->events) == 0 || (timing & trig->timing) == 0) return true;
  Thd *thd = curr_thd();
  if (thd->trig_depth >= THD_TRIG_MAX) return false;
  for (int i = 0; i < thd->trig_depth; i++)
    if (thd->trig_stack[i] == trig) return false;
  TrigFrame frame(thd, trig);
  RowSlots slots(new_rec, old_rec, true);
  if (trig_body_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  trig_body_fn(trig, new_rec, old_rec, event);
  return true;
}
