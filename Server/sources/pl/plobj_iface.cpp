// Stand-ins for the interpreter's object copy and free; see plobj_iface.h.
#include "pl/plobj_iface.h"

#include "frame/error.h"
#include "types/string/lob_desc.h"
#include "types/var_obj.h"

// Copies and frees large-value descriptors for value cells, raising ERR_NO_SUPPORT for a null
// pointer or any other kind of object. A static initialiser plugs both functions into
// var_obj_calls at load time.
PlsObj *clone_obj(MemCtx *ctx, const PlsObj *obj) {
  const Blob *b = reinterpret_cast<const Blob *>(obj);
  if (b && blob_kind_known(b)) return reinterpret_cast<PlsObj *>(blob_clone(ctx, b));
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return nullptr;  // not reached: level 3 throws
}

void free_obj(PlsObj *obj) {
  Blob *b = reinterpret_cast<Blob *>(obj);
  if (b && blob_kind_known(b)) {
    blob_free(b);
    return;
  }
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void install_plobj_calls() {
  var_obj_calls.clone = clone_obj;
  var_obj_calls.free = free_obj;
}

namespace {
// The comma expression yields true, so initialising this constant runs the installer.
[[maybe_unused]] const bool plobj_calls_installed = (install_plobj_calls(), true);
}  // namespace
