// Stand-ins for the interpreter's object copy and free operations until the PL
// interpreter is part of the build. No object values exist before it is.
#include "frame/error.h"
#include "types/obj_iface.h"
#include "types/type_errors.h"

void *clone_obj(void *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT, "clone_obj");
  return nullptr;
}

void free_obj(void *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT, "free_obj"); }
