// The vocabulary statements; see ddl_vocable.h.
#include "sql/ddl_vocable.h"

#include "frame/error.h"
#include "frame/thd.h"
#include "storage/vocable.h"

namespace {

// A statement reports only its own error: what an earlier call left in the
// thread's error slot must not be raised in its place.
void forget_recorded_error() {
  Thd *t = curr_thd();
  t->err_level = t->err_no = t->err_code = 0;
  t->err_msg[0] = 0;
}

}  // namespace

// Contract: the recorded error is cleared, the name checked (1064 for a name
// that cannot name a vocabulary, before any file is opened), then the
// vocabulary loaded; a null load raises the error it recorded.
void ddl_load_vocable(LoadVocableStmt *stmt) {
  forget_recorded_error();
  const char *name = stmt->file;
  if (!voc_name_ok(name)) zp_raise(ZP_ERROR, ERR_VOC_MISSING, voc_file_path(name ? name : "", ".VOC"));
  if (load_vocable_table(name) == nullptr) zp_raise0();
}

// Contract: the recorded error is cleared, then the word list compiled
// (compile_vocable_table checks the name: 1062 before any file is opened)
// and, with AUTO LOAD, loaded.
void ddl_compile_vocable(CompileVocableStmt *stmt) {
  forget_recorded_error();
  compile_vocable_table(stmt->file, stmt->auto_load != 0);
}
