// The registry record of FLUSH_MODIFY_LOG; see capture_func.h.
#include "types/system/capture_func.h"

#include "frame/error.h"
#include "types/registry.h"
#include "types/zpvar.h"

void (*flush_modify_log_call)(SysFuncArgs *args, ZPVar *result) = nullptr;

namespace {

void flush_modify_log_entry(SysFuncArgs *args, ZPVar *result) {
  if (flush_modify_log_call == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  flush_modify_log_call(args, result);
}

// It ships a record and waits for the logs: never evaluated ahead of
// execution.
Method capture_mthds[] = {
    {"FLUSH_MODIFY_LOG", "BOOLEAN", 0, nullptr, flush_modify_log_entry, -1, MTHD_NO_PREEVAL | MTHD_SESSION_DEP,
     nullptr, 0},
};
Method *const capture_mthd_ptrs[] = {&capture_mthds[0]};

}  // namespace

extern const RegContrib capture_reg_contrib;
const RegContrib capture_reg_contrib = {"capture", capture_mthd_ptrs, 1, nullptr, 0, nullptr, 0};
