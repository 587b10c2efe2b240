// The hash-key list of a table's row hash cache: see ddl_alter_cache.h.
#include "sql/ddl_alter_cache.h"

#include "catalog/auth_iface.h"
#include "catalog/tab_hcache.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "sql/ddl_bracket.h"
#include "txn/lock.h"

namespace {

constexpr int kCacheAuditTable = 6;  // audit action TABLE
constexpr int kCacheActAlter = 26;   // privilege action ALTER and audit operation
constexpr auto kCacheErrSysTab = static_cast<ZPErrNo>(402);   // cannot alter a system table
constexpr auto kCacheErrKind = static_cast<ZPErrNo>(410);     // cannot alter a file, virtual or function table

}  // namespace

// Contract (in this order, all before anything is written): the audit step
// (unless audited); the table opened by name in the current database
// without a lock, else 191; a system table 402, a local temporary table
// 403, a table kind above 1 (file, virtual, remote) 410; the ALTER
// privilege on the table, else 168; every listed name a column of the
// table (a pseudo column is none), else 220 with the first unknown name.
// The text is made of the columns' own names, quoted, joined by ','; an
// empty list writes NULL. The SYS_TABLES row gone meanwhile: 191.
void set_cache_heap_data(AlterTableStmt *st, bool audited) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  if (!audited) ddl_audit(kCacheAuditTable, db, 0, 0, 0, st->table, OBJ_TABLE, kCacheActAlter);
  Table *t = open_table(db, st->table, LOCK_NONE, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
  if (t->is_sys) zp_raise(ZP_ERROR, kCacheErrSysTab, st->table);
  if (t->temp_type == 1) zp_raise(ZP_ERROR, ERR_TEMP_TAB_CHANGE, st->table);
  if (t->table_type > TAB_IOT) zp_raise(ZP_ERROR, kCacheErrKind);
  if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, kCacheActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  const int n = length(st->cache_cols);
  const char **names = n > 0 ? static_cast<const char **>(mc_alloc(curr_mem(), sizeof(char *) * n)) : nullptr;
  int i = 0;
  foreach_cell(c, st->cache_cols) {
    const char *name = static_cast<const char *>(lfirst(c));
    const int fno = get_field_no(t, name);
    if (fno < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name);
    names[i++] = t->fields[fno].name;
  }
  const char *text = cache_hash_key_text(names, n);
  if (!write_cache_hash_key(db, t->obj_id, text)) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, st->table);
}
