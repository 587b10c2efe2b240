// The import package's handlers (see bldin_import.h).
#include "pl/bldin_import.h"

#include "catalog/auth_iface.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "pl/bldin_args.h"

long (*bldin_import_stream_fn)(const char *name, int mode, int import_mode, char separator) = nullptr;

namespace {

constexpr int kActImport = 42;  // the import privilege of a database
constexpr int kImportRowByRow = 2;

// Contract: the session's user needs the import privilege (168); a NULL
// argument or a mode above 2 gives 0 without reading anything; else the
// rows the client streams go into the table (name converted to UTF-8).
void import_from_stream(SysFuncArgs *a, ZPVar *r, int argc, bool text) {
  const Thd *t = curr_thd();
  if (!sys_check_auth(t->db_id, bldin_session_user(), 0, 0, 0, 0, kActImport)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  for (int i = 0; i < argc; i++)
    if (bldin_null(a, i)) return bldin_out_i8(r, 0);
  const uint32_t mode = static_cast<uint32_t>(bldin_i4(a, 1));
  if (mode > 2) return bldin_out_i8(r, 0);
  const char sep = text && bldin_len(a, 2) > 0 ? static_cast<char>(bldin_bytes(a, 2)[0]) : 0;
  char *name = bldin_utf8_arg(a, 0);
  if (bldin_import_stream_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  bldin_out_i8(r, bldin_import_stream_fn(name, static_cast<int>(mode), kImportRowByRow, sep));
}

}  // namespace

void bldin_import_from_txt(SysFuncArgs *a, ZPVar *r) { import_from_stream(a, r, 4, true); }
void bldin_import_from_net(SysFuncArgs *a, ZPVar *r) { import_from_stream(a, r, 3, false); }
