// Stand-ins for the interpreter's object copy and free operations until the PL
// interpreter is part of the build. The only objects that exist before it is
// are large-object descriptors, which these handle; any other raises.
#include "frame/error.h"
#include "types/obj_iface.h"
#include "types/string/lob_desc.h"
#include "types/type_errors.h"

void *clone_obj(void *obj) {
  if (obj && blob_kind_known(static_cast<Blob *>(obj))) return blob_clone(static_cast<Blob *>(obj));
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT, "clone_obj");
  return nullptr;
}

void free_obj(void *obj) {
  if (obj && blob_kind_known(static_cast<Blob *>(obj))) {
    blob_free(static_cast<Blob *>(obj));
    return;
  }
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT, "free_obj");
}
