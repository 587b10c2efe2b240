// Row serialisation shared by the connection layer's system views.
#include "net/sysrows.h"

#include "frame/thd.h"
#include "storage/srow.h"

SRow *row_make(MemCtx *ctx, ZPVar *vals, int n) {
  Thd *thd = curr_thd();
  MemCtx *saved = thd->curr_mem;
  thd->curr_mem = ctx;
  struct Restore {
    Thd *thd;
    MemCtx *mem;
    ~Restore() { thd->curr_mem = mem; }
  } restore{thd, saved};
  int len = 0;
  SRow *r = make_srow(vals, n, len);
  for (int i = 0; i < n; i++) {
    var_free(&vals[i]);
    var_set_null(&vals[i]);
  }
  return r;
}
