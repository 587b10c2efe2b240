#include "sql/ddl_storage.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/gram_storage.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "sql/ddl_columns.h"
#include "sql/ddl_partis.h"
#include "sql/parse_expr.h"
#include "storage/record.h"
#include "types/ttype.h"

namespace {

IndexStmt *new_index_stmt(const char *table) {
  auto *x = new_node<IndexStmt>(T_IndexStmt);
  x->table = mc_strdup(curr_mem(), table);
  x->index_type = mc_strdup(curr_mem(), "BTREE");
  x->parti_scope = IDX_PARTI_NONE;
  x->unique = 1;
  return x;
}

bool same_elems(IndexStmt *a, IndexStmt *b) {
  if (length(a->keys) != length(b->keys)) return false;
  for (List *x = a->keys, *y = b->keys; x != nullptr; x = x->next, y = y->next) {
    auto *ex = static_cast<IndexElem *>(lfirst(x)), *ey = static_cast<IndexElem *>(lfirst(y));
    if (!cata_name_eq(ex->column, ey->column) || ex->descending != ey->descending) return false;
  }
  return true;
}

ColSpec *find_spec(TabElems &e, const char *name) {
  foreach_cell(c, e.cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (cata_name_eq(s->name, name)) return s;
  }
  return nullptr;
}

bool under(const std::string &dir, const std::string &home) {
  return dir == home || (dir.size() > home.size() && dir.compare(0, home.size(), home) == 0 && dir[home.size()] == '/');
}

// The real path of the external-table directory under the work directory;
// empty when it does not exist or leaves the work directory.
std::string ext_home() {
  char base[PATH_MAX], dir[PATH_MAX];
  if (realpath(work_dir, base) == nullptr) return {};
  std::string want = std::string(base) + "/" + (ext_table_dir != nullptr ? ext_table_dir : "");
  if (realpath(want.c_str(), dir) == nullptr) return {};
  std::string b(base), d(dir);
  if (!under(d, b) || d == b) return {};
  return d;
}

// The partitions or sub-partitions of a clause (1 without one).
int clause_count(const PartiProp *p) {
  if (p == nullptr) return 1;
  return p->parti_type == PARTI_HASH ? p->parti_num : length(p->items);
}

// dir joined with name ("%s/%s"), or name alone without a directory.
std::string joined(const std::string &dir, const char *name) { return dir.empty() ? std::string(name) : dir + "/" + name; }

}  // namespace

// Contract: for each key in order: a new unique B-tree statement (primary
// for a PRIMARY KEY, NOLOGGING from the table's storage flags) named
// PK_IDX / UK_IDX; columns checked and key length summed; then the merge
// with earlier statements of the same key columns.
List *make_index_list(int, CreateTabStmt *stmt, TabElems &e) {
  List *list = nullptr;
  IndexStmt *primary = nullptr;
  auto *sp = reinterpret_cast<StoreProp *>(stmt->store_props);
  const bool nolog = sp != nullptr && (sp->cache_flags & STORE_NOLOGGING) != 0;
  foreach_cell(c, e.keys) {
    auto *k = static_cast<ConstraintDef *>(lfirst(c));
    const bool is_pk = k->contype == CONSTR_PRIMARY;
    IndexStmt *x = new_index_stmt(stmt->table);
    x->primary = is_pk ? 1 : 0;
    x->nologging = nolog ? 1 : 0;
    if (is_pk) {
      if (primary != nullptr) zp_raise(ZP_ERROR, ERR_MULT_PRIM_KEY, stmt->table);
      x->index = makeObjectName("PK_IDX");
    } else {
      x->index = makeObjectName("UK_IDX");
    }
    int64_t key_len = 0;
    foreach_cell(n, k->keys) {
      const char *name = key_elem_name(lfirst(n));
      ColSpec *s = find_spec(e, name);
      if (s == nullptr) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name);
      if (s->dt.type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, name);
      if (s->dt.type->compare == nullptr || s->dt.type->type_id == TID_JSON) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, name);
      key_len += s->dt.type->type_id == TID_CHAR ? (s->dt.modifier > 0 ? s->dt.modifier : 1) : 8;
      if (is_pk) s->not_null = true;
      x->keys = lappend(x->keys, idx_elem(mc_strdup(curr_mem(), s->name), nullptr, 0));
    }
    if (key_len > def_index_row_length) zp_raise(ZP_ERROR, ERR_KEY_ROW_LEN, def_index_row_length);
    if (length(x->keys) > 1)
      for (List *a = x->keys; a != nullptr; a = a->next)
        for (List *b = a->next; b != nullptr; b = b->next)
          if (cata_name_eq(static_cast<IndexElem *>(lfirst(a))->column, static_cast<IndexElem *>(lfirst(b))->column))
            zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, static_cast<IndexElem *>(lfirst(b))->column);
    if (is_pk) {
      primary = x;
      foreach_cell(o, list) {
        auto *old = static_cast<IndexStmt *>(lfirst(o));
        if (!same_elems(old, x)) continue;
        if (x->index == nullptr) x->index = old->index;
        if (!x->unique) x->unique = old->unique;
        list = lremove(old, list);
        break;
      }
      list = lcons(x, list);
    } else {
      IndexStmt *same = nullptr;
      foreach_cell(o, list) if (same_elems(static_cast<IndexStmt *>(lfirst(o)), x)) same =
          static_cast<IndexStmt *>(lfirst(o));
      if (same != nullptr) {
        if (same->index == nullptr) same->index = x->index;
        same->unique = 1;
      } else {
        list = lappend(list, x);
      }
    }
  }
  return list;
}

// Contract: a column list picks the index of exactly those columns or adds
// one named after the table (220 an unknown column, 443 a repeated one);
// without one the primary index is required (475); the list must then hold
// one index (449).
void process_iot_idx(CreateTabStmt *stmt, TabElems &e, List *&index_list) {
  auto *pp = reinterpret_cast<PhysiProp *>(stmt->physical);
  if (pp != nullptr && pp->iot_keys != nullptr) {
    bool found = false;
    foreach_cell(c, index_list) {
      auto *x = static_cast<IndexStmt *>(lfirst(c));
      if (length(x->keys) != length(pp->iot_keys)) continue;
      bool same = true;
      List *k = pp->iot_keys;
      foreach_cell(n, x->keys) {
        if (!cata_name_eq(static_cast<IndexElem *>(lfirst(n))->column, static_cast<const char *>(lfirst(k)))) same = false;
        k = k->next;
      }
      if (same) found = true;
    }
    if (!found) {
      // The index takes the table's own name, without a schema part. It is
      // unique: the rows are found by their key, and the storage refuses a
      // second row of a key.
      const char *dot = std::strrchr(stmt->table, '.');
      IndexStmt *x = new_index_stmt(stmt->table);
      x->index = mc_strdup(curr_mem(), dot != nullptr ? dot + 1 : stmt->table);
      foreach_cell(n, pp->iot_keys) {
        const char *name = static_cast<const char *>(lfirst(n));
        ColSpec *s = find_spec(e, name);
        if (s == nullptr) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name);
        foreach_cell(o, x->keys) if (cata_name_eq(static_cast<IndexElem *>(lfirst(o))->column, s->name))
            zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, s->name);
        x->keys = lappend(x->keys, idx_elem(mc_strdup(curr_mem(), s->name), nullptr, 0));
      }
      index_list = lappend(index_list, x);
    }
  } else {
    bool has_pk = false;
    foreach_cell(c, index_list) if (static_cast<IndexStmt *>(lfirst(c))->primary) has_pk = true;
    if (!has_pk) zp_raise(ZP_ERROR, ERR_IOT_NO_KEY);
  }
  if (length(index_list) != 1) zp_raise(ZP_ERROR, ERR_IOT_MORE_IDX);
}

std::string ext_table_path(const char *path) {
  std::string home = ext_home();
  if (home.empty() || path == nullptr || *path == 0) zp_raise(ZP_ERROR, ERR_FILE_PATH, path != nullptr ? path : "");
  std::string full = path[0] == '/' ? std::string(path) : home + "/" + path;
  size_t cut = full.rfind('/');
  std::string name = full.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") zp_raise(ZP_ERROR, ERR_FILE_PATH, path);
  char dir[PATH_MAX];
  std::string parent = cut == 0 ? "/" : full.substr(0, cut);
  if (realpath(parent.c_str(), dir) == nullptr || !under(dir, home)) zp_raise(ZP_ERROR, ERR_FILE_PATH, path);
  std::string out = std::string(dir) + "/" + name;
  struct stat st;
  if (lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    if (realpath(out.c_str(), target) == nullptr || !under(target, home)) zp_raise(ZP_ERROR, ERR_FILE_PATH, path);
  }
  return out;
}

int ext_check_path(const char *path) {
  std::string p;
  try {
    p = ext_table_path(path);
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    Thd *thd = curr_thd();
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_msg[0] = 0;
    return -2;
  }
  struct stat st;
  if (lstat(p.c_str(), &st) == 0) return -1;
  int fd = open(p.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW, 0660);
  if (fd < 0) return -2;
  close(fd);
  unlink(p.c_str());
  return 1;
}

// Contract: the directory loses trailing blanks, '/' and '\'; each file is
// joined to it ("%s/%s") and confined to the external-table directory; ROW
// format checks only that the data path is usable; other formats need the
// data file and auxiliary files that do not exist yet.
void check_external(PhysiProp *prop) {
  std::string dir = prop->default_dir != nullptr ? prop->default_dir : "";
  while (!dir.empty() && (dir.back() == ' ' || dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  MemCtx *m = curr_mem();
  const char *data = prop->location != nullptr ? prop->location : "";
  std::string data_path = joined(dir, data);
  const bool row = prop->file_type != nullptr && strcasecmp(prop->file_type, "ROW") == 0;
  const int rc = ext_check_path(data_path.c_str());
  if (rc == -2) zp_raise(ZP_ERROR, ERR_FILE_PATH, data_path.c_str());
  prop->location = mc_strdup(m, ext_table_path(data_path.c_str()).c_str());
  if (row) return;
  if (rc != -1) zp_raise(ZP_ERROR, ERR_EXT_FILE_MISSING, data_path.c_str());
  for (char **aux : {&prop->bad_file, &prop->discard_file, &prop->log_file}) {
    if (*aux == nullptr) continue;
    std::string p = joined(dir, *aux);
    const int r = ext_check_path(p.c_str());
    if (r == -2) zp_raise(ZP_ERROR, ERR_FILE_PATH, p.c_str());
    if (r == -1) zp_raise(ZP_ERROR, ERR_FILE_EXIST, p.c_str());
    *aux = mc_strdup(m, ext_table_path(p.c_str()).c_str());
  }
  if (prop->missing_value != nullptr) {
    Expr *e = parse_expr(nullptr, prop->missing_value);
    (void)e;
  }
}

void add_lob_row(Table *lobs, int db, int table_id, int p, int col_no, const uint32_t *stores, int subs) {
  Record *r = make_record(curr_mem(), lobs->field_num);
  set_field_i4(r, lobs, "DB_ID", db);
  set_field_i4(r, lobs, "TABLE_ID", table_id);
  set_field_i4(r, lobs, "PARTI_NO", p);
  set_field_i4(r, lobs, "COL_NO", col_no);
  if (subs > 1)
    set_field_data(r, lobs, "LOB_GSTOS", stores, 4 * subs);
  else
    set_field_i4(r, lobs, "LOB_GSTOS", static_cast<int>(stores[0]));
  insert_table_row(lobs, r, 0);
  mc_free(r);
}

// Contract: see the header. Rows in column order, then partition order; a
// column's k-th store takes zone spread_zone(zone, k).
void process_lob(int db, int table_id, CreateTabStmt *stmt, TabElems &e, int encryptor, int zone) {
  if (stmt->temp_kind != 0) return;
  const int parts = clause_count(reinterpret_cast<PartiProp *>(stmt->partitioning));
  const int subs = stmt->subpartitioning != nullptr ? clause_count(reinterpret_cast<PartiProp *>(stmt->subpartitioning)) : 1;
  auto *sp = reinterpret_cast<StoreProp *>(stmt->store_props);
  int copies = sp != nullptr && sp->copy_num != 0 ? sp->copy_num : default_copy_num;
  if (copies < 1) copies = 1;
  if (copies > 3) copies = 3;
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(table_id);
  Table *lobs = get_sys_table(0, "SYS_LOBS");
  if (lobs == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_LOBS");
  std::vector<uint32_t> stores(static_cast<size_t>(subs > 0 ? subs : 1));
  int col_no = 0;
  foreach_cell(c, e.cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    const int no = col_no++;
    if (s->dt.type == nullptr || !s->dt.type->is_large) continue;
    int k = 0;
    for (int p = 0; p < parts; p++) {
      for (int j = 0; j < subs; j++) stores[static_cast<size_t>(j)] = ddl_new_gstore(key, copies, 2, encryptor, spread_zone(zone, k++));
      add_lob_row(lobs, db, table_id, p, no, stores.data(), subs);
    }
  }
}
