// The object copy and free of value cells before the interpreter installs its
// own, and the stand-in makers of the table functions' nested tables: see
// var_obj.h.
#include "types/var_obj.h"

#include "frame/error.h"
#include "types/string/lob_desc.h"

namespace {

PlsObj *clone_lob_obj(MemCtx *ctx, const PlsObj *obj) {
  const Blob *b = reinterpret_cast<const Blob *>(obj);
  if (b && blob_kind_known(b)) return reinterpret_cast<PlsObj *>(blob_clone(ctx, b));
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return nullptr;  // not reached: level 3 throws
}

void free_lob_obj(PlsObj *obj) {
  Blob *b = reinterpret_cast<Blob *>(obj);
  if (b && blob_kind_known(b)) {
    blob_free(b);
    return;
  }
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

PlsObj *obj_tab_refused(int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void obj_tab_append_refused(PlsObj *, const ZPVar *, const int *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

ObjTabCalls obj_tab_calls = {obj_tab_refused, obj_tab_append_refused};
VarObjCalls var_obj_calls = {clone_lob_obj, free_lob_obj};
