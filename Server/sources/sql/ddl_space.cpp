// CREATE / ALTER TABLESPACE. See ddl_space.h.
#include "sql/ddl_space.h"

#include <strings.h>

#include <cstring>

#include "catalog/auth_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/gram_space.h"
#include "sql/ddl_bracket.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"

namespace {

constexpr int kSpAuditSpace = 25;
constexpr int kSpObjSpace = 2;
constexpr int kSpActCreate = 10;
constexpr int kSpActAlter = 26;
constexpr int kSpErrExt = 881;         // "文件%s扩展名错误"
constexpr int kSpErrInitMax = 1224;    // "数据文件初始值不能大于最大值"
constexpr int kSpErrInitStep = 1225;   // "数据文件初始值加扩展步长不能大于最大值"
constexpr int kSpErrAddFile = 391;     // "为表空间增加文件失败"
constexpr int kSpErrAlterFile = 392;   // "修改表空间数据文件属性失败"

// Data-file name rule: longer than four characters, ending in ".DBF"
// without regard to letter case.
void sp_check_file_name(const char *path) {
  size_t n = path ? std::strlen(path) : 0;
  if (n <= 4 || strcasecmp(path + n - 4, ".DBF") != 0)
    zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kSpErrExt), path ? path : "");
}

void sp_check_create_auth() {
  Thd *thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, kSpObjSpace, kSpActCreate))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// A node other than this one: 1274 for a number the cluster set-up does not
// describe; the remote calls that would run the statement there are not
// built yet (245).
[[noreturn]] void sp_other_node(int node) {
  if (node > max_node_num || (node >= 1 && clu_node(node) == nullptr))
    zp_raise(ZP_ERROR, ERR_CLU_NOT_EXIST_NODE, node);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

TFile sp_tfile(const DataFileDef *d) { return TFile{d->path, d->max_size, d->size, d->step}; }

}  // namespace

void ddl_cre_space(CreatespacStmt *stmt) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    ddl_audit(kSpAuditSpace, thd->db_id, 0, 0, 0, stmt->space, kSpObjSpace, kSpActCreate);
    sp_check_create_auth();
    int n = 0;
    for (List *c = stmt->data_files; c; c = c->next, n++)
      sp_check_file_name(static_cast<DataFileDef *>(lfirst(c))->path);
    if (stmt->node != 0) sp_other_node(stmt->node);
    TFile *files = static_cast<TFile *>(mc_alloc(curr_mem(), sizeof(TFile) * (n > 0 ? n : 1)));
    int i = 0;
    for (List *c = stmt->data_files; c; c = c->next) files[i++] = sp_tfile(static_cast<DataFileDef *>(lfirst(c)));
    // The storage layer creates the files, opens the tablespace with its
    // overflow store and writes the control file; files of a creation cut
    // off before the control file names them are removed (at once, or by
    // the next start after a crash).
    Tablespace *t = create_tablespace(stmt->space, files, n, stmt->space_kind);
    mc_free(files);
    if (t == nullptr) zp_raise(ZP_ERROR, ERR_CRE_SPACE);
  });
}

void ddl_alt_space(AlterspacStmt *stmt) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    ddl_audit(kSpAuditSpace, thd->db_id, 0, 0, 0, stmt->space, kSpObjSpace, kSpActAlter);
    sp_check_create_auth();
    const DataFileDef *d = stmt->data_file;
    sp_check_file_name(d->path);
    if (d->size > 0 && d->max_size > 0) {
      if (d->size > d->max_size) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kSpErrInitMax));
      if (d->step > 0 && d->size + d->step > d->max_size) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kSpErrInitStep));
    }
    bool add = stmt->action == SPACE_ADD_FILE;
    bool alter = stmt->action == SPACE_ALTER_FILE;
    if (stmt->node != 0 && (add || alter)) sp_other_node(stmt->node);
    TFile f = sp_tfile(d);
    bool ok = true;
    if (add)
      ok = add_space_file(stmt->space, &f);
    else if (alter)
      ok = chg_space_file_attr(stmt->space, &f);
    if (!ok) {
      if (thd->err_level >= 2) zp_raise(0, 0);
      if (add) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kSpErrAddFile));
      zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kSpErrAlterFile));
    }
    save_ctl_all();
  });
}
