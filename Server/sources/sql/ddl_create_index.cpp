#include "sql/ddl_create_index.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/cons_load.h"
#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/idx_ddl.h"
#include "catalog/idx_form.h"
#include "catalog/idx_open.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/modi_iface.h"
#include "catalog/cata_oid.h"
#include "catalog/parti.h"
#include "catalog/systab.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_index.h"
#include "parser/gram_storage.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_partis.h"
#include "sql/online_index.h"
#include "storage/bmpidx.h"
#include "storage/ftidx.h"
#include "storage/rtidx.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "storage/idalloc.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "types/type_table.h"
#include "types/zpvar.h"

int idx_build_retry_pause_ms = 1000;
void (*idx_build_hook)(Index *index, Table *table) = nullptr;

namespace {

std::atomic<uint32_t> index_counter{1};

Table *systab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

uint64_t obj_key_of(const Table *t) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) | static_cast<uint32_t>(t->obj_id);
}

bool ascii_case_eq(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != 0 && *b != 0; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// Contract: a temporary id for a local temporary table; otherwise the
// database's next object id, taken in the statement's own transaction: the
// counter row is changed by the caller's transaction (CREATE TABLE has
// taken the table's id there already), so an autonomous transaction would
// wait for its own caller. Concurrent statements queue on that row.
uint32_t alloc_index_id(Table *t) {
  if (t->temp_type == 1) return static_cast<uint32_t>(alloc_temp_oid(t->db_id));
  return static_cast<uint32_t>(alloc_oid(t->db_id));
}

// Whether the leading keys of x are the table's partition key columns and
// then its sub-partition key columns (plain column keys, by number).
bool leads_with_table_keys(const Index *x, const Table *t) {
  const int np = t->parti_key_num, ns = t->subparti_type != 0 ? t->subparti_key_num : 0;
  if (np + ns > x->key_num) return false;
  for (int i = 0; i < np + ns; i++) {
    const IdxField &k = x->fields[i];
    const int want = i < np ? t->parti_keys[i] : t->subparti_keys[i - np];
    if (k.func_expr != nullptr || k.field_no != want) return false;
  }
  return true;
}

// The same by name for a GLOBAL clause of a unique index (420).
bool leads_with_clause_keys(const Index *x, const Table *t, PartiProp *p, PartiProp *s) {
  std::vector<const char *> names;
  foreach_cell(c, p->keys) names.push_back(static_cast<const char *>(lfirst(c)));
  if (s != nullptr) foreach_cell(c, s->keys) names.push_back(static_cast<const char *>(lfirst(c)));
  if (static_cast<int>(names.size()) > x->key_num) return false;
  for (size_t i = 0; i < names.size(); i++) {
    const IdxField &k = x->fields[i];
    if (k.func_expr != nullptr || k.field_no < 0 || k.field_no >= t->field_num) return false;
    if (!cata_name_eq(t->fields[k.field_no].name, names[i])) return false;
  }
  return true;
}

// Step 12: the partitioning decision. Clears the clauses the index does not
// take; returns whether the index is local.
bool decide_partitioning(IndexStmt *stmt, Index *x, Table *t) {
  const bool uk = x->is_primary || x->is_unique;
  if (t->temp_type != 0) {
    stmt->parti_scope = IDX_PARTI_GLOBAL;
    stmt->partitioning = stmt->subpartitioning = nullptr;
    return false;
  }
  auto *p = reinterpret_cast<PartiProp *>(stmt->partitioning);
  auto *s = reinterpret_cast<PartiProp *>(stmt->subpartitioning);
  if (stmt->parti_scope == IDX_PARTI_GLOBAL) {
    if (p == nullptr) return false;
    if (uk && !leads_with_clause_keys(x, t, p, s)) zp_raise(ZP_ERROR, ERR_UK_PARTI_KEY);
    if (p->parti_type == PARTI_HASH && s != nullptr) zp_raise(ZP_ERROR, ERR_NO_PARTI);
    check_parti_keys(x, p);
    if (s != nullptr) check_parti_keys(x, s);
    if (p->interval != 0) {
      if (length(p->keys) != 1) zp_raise(ZP_ERROR, ERR_AUTO_PARTI_KEY);
      const char *name = static_cast<const char *>(lfirst(p->keys));
      const int32_t no = get_field_no(t, name);
      if (no < 0 || t->fields[no].type == nullptr || t->fields[no].type->compare == nullptr)
        zp_raise(ZP_ERROR, ERR_PARTI_KEY_BAD, name);
      const int32_t id = t->fields[no].type->type_id;
      if (id != TID_DATE && id != TID_DT) zp_raise(ZP_ERROR, ERR_AUTO_PARTI_KEY);
    }
    name_parti_items(p, "IDX_PART", ERR_PARTI_NAME_DUP);
    if (s != nullptr) name_parti_items(s, "IDX_SUBPART", ERR_SUBPARTI_NAME_DUP);
    return false;
  }
  stmt->partitioning = stmt->subpartitioning = nullptr;
  if (t->parti_type == 0) return false;
  if (!uk || leads_with_table_keys(x, t)) return true;
  if (stmt->parti_scope == IDX_PARTI_LOCAL) zp_raise(ZP_ERROR, ERR_UK_PARTI_KEY);
  return false;
}


void add_idx_subparti_row(int db, uint32_t index_id, int no, const char *name, const char *val) {
  Table *t = systab("SYS_IDX_SUBPARTIS");
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "INDEX_ID", static_cast<int>(index_id));
  set_field_i4(r, t, "SUBPARTI_NO", no);
  set_field_str(r, t, "SUBPARTI_NAME", name);
  set_field_str(r, t, "SUBPARTI_VAL", val);
  insert_table_row(t, r, 0);
}

int32_t *key_cols_of(Index *x, PartiProp *p) {
  auto *cols = static_cast<int32_t *>(mc_alloc0(x->mem, sizeof(int32_t) * static_cast<size_t>(length(p->keys) + 1)));
  int i = 0;
  foreach_cell(c, p->keys) cols[i++] = get_field_no(x->table, static_cast<const char *>(lfirst(c)));
  return cols;
}

void empty_index(Index *x) {
  if (x->partis == nullptr) return;
  const int n = idx_parti_count(x);
  for (int i = 0; i < n; i++)
    if (x->partis[i].head_gsto != 0) {
      truncate_gstores(x->partis[i].head_gsto);
      if (x->index_type == IDX_BTREE) open_btidx_parti(x, i, x->partis[i].head_gsto);
      if (x->index_type == IDX_BITMAP) open_bmpidx_parti(x, i, x->partis[i].head_gsto);
      if (x->index_type == IDX_FTEXT) open_ftidx_parti(x, i, x->partis[i].head_gsto);
      if (x->index_type == IDX_RTREE) open_rtidx_parti(x, i, x->partis[i].head_gsto);
    }
}

void run_build(IndexStmt *stmt, Index *x, Table *t) {
  if (idx_build_hook != nullptr) {
    idx_build_hook(x, t);
    return;
  }
  const int par = stmt->parallel > 0 ? stmt->parallel : max_parallel;
  const int workers = stmt->parallel2 > 0 ? stmt->parallel2 : para_eje_seqscan_num;
  build_index(x, t, stmt->online != 0, par, workers);
}

// Step 17 and 18: the build, retried after a node failure in a cluster at
// most idx_build_retries times with a pause between attempts; any other
// failure, or the last one, leaves state 0 and raises the saved error. An
// online build keeps the index in state 2 throughout (its table's changes
// are logged meanwhile) and is never retried.
void build_with_retry(IndexStmt *stmt, Index *x, Table *t, bool online) {
  for (int attempt = 0;; attempt++) {
    try {
      // The entry maintenance checks uniqueness only on a usable index: a
      // unique index counts as one in memory while it is built (the table
      // is locked exclusively and the catalog row stays at state 0), so
      // duplicate keys fail the build instead of making a unique index
      // that holds them. The online build checks keys itself.
      if (x->is_unique && !online) x->valid = IDX_VALID;
      run_build(stmt, x, t);
      if (!online) x->valid = IDX_INVALID;
      return;
    } catch (const ZPEx &e) {
      if (e.level > ZP_ERROR) throw;
      IdxSavedErr saved;
      saved.save();
      empty_index(x);
      x->valid = IDX_INVALID;
      const bool retry = max_node_num > 1 && e.number == ERR_NODE_FAILED && !online && attempt < idx_build_retries;
      if (retry) {
        std::printf("Retry build index %s.%s\r\n", t->name, x->index_name);
        std::fflush(stdout);
        saved.restore();
        usleep(static_cast<useconds_t>(idx_build_retry_pause_ms) * 1000u);
        continue;
      }
      if (t->temp_type != 1) set_index_valid(x->db_id, static_cast<int>(x->index_id), IDX_INVALID);
      saved.restore();
      zp_raise0();
    }
  }
}

// The failure path once the index record exists: the index leaves the
// table (with its unique check), its rows and record go; the error passes.
void undo_new_index(Table *t, Index *x) {
  IdxSavedErr saved;
  saved.save();
  t->indexes = lremove(x, t->indexes);
  if (t->primary == x) t->primary = nullptr;
  try {
    drop_index(x);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
  }
  saved.restore();
}

}  // namespace

// Contract: n stores are one 32-bit GSTO_NOS value when n is 1, else the
// array of n 32-bit numbers; a temporary index's row has none.
void add_idx_parti_row(int db, uint32_t index_id, int no, const char *name, const char *val, const uint32_t *stores,
                       int n, bool temp) {
  Table *t = systab("SYS_IDX_PARTIS");
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "INDEX_ID", static_cast<int>(index_id));
  set_field_i4(r, t, "PARTI_NO", no);
  if (name != nullptr) set_field_str(r, t, "PARTI_NAME", name);
  if (val != nullptr) set_field_str(r, t, "PARTI_VAL", val);
  if (!temp) {
    if (n == 1)
      set_field_i4(r, t, "GSTO_NOS", static_cast<int>(stores[0]));
    else
      set_field_data(r, t, "GSTO_NOS", stores, 4 * n);
  }
  insert_table_row(t, r, 0);
}

// Contract: "IDX_UK" then the shared generator's draw, the low 32 bits of
// the clock in seconds and this module's counter (used, then incremented).
char *make_idx_uk_name() {
  const unsigned draw = name_rand_draw();
  const unsigned counter = index_counter.fetch_add(1, std::memory_order_relaxed);
  char *buf = static_cast<char *>(mc_alloc0(curr_mem(), 64));
  std::snprintf(buf, 64, "%s_S%u%u%u", "IDX_UK", draw, static_cast<unsigned>(static_cast<uint32_t>(sys_time)), counter);
  return buf;
}

void reset_index_name_counter(uint32_t n) { index_counter.store(n, std::memory_order_relaxed); }

char *idx_key2str(Table *table, IndexStmt *stmt) {
  char *keys = key_elems_str(stmt->keys);
  if (table == nullptr || table->name == nullptr) return keys;
  char *own = unqualify_key_text(keys, table->name);
  mc_free(keys);
  return own;
}

// Contract: the KEYS text of every SYS_INDEXES row of the table against the
// statement's key text, ASCII letters compared without regard to case
// whatever the catalog case rule says.
void exists_index(Table *table, IndexStmt *stmt) {
  char *keys = idx_key2str(table, stmt);
  ZPVar id = cata_int_key(table->obj_id);
  CScanHold s(cscan_new(curr_mem(), table->db_id, systab("SYS_INDEXES"), "TABLE_ID", &id, false));
  if (!s->begin()) return;
  while (s->next())
    if (get_field_i4(s.get(), "DB_ID") == table->db_id && ascii_case_eq(get_field_str(s.get(), "KEYS"), keys))
      zp_raise(ZP_ERROR, ERR_IDX_EXIST, stmt->index);
}

// Contract: not partitioned: one store (the table's zone, 0 when negative);
// LOCAL: the table's partitioning, one row per table partition; GLOBAL: the
// clause's partitions sorted and checked like a table's, with rows (and
// sub-partition rows). Every store goes through ddl_new_gstore.
void process_idx_partis(IndexStmt *stmt, Index *x) {
  Table *t = x->table;
  const bool temp = t->temp_type != 0;
  const uint64_t key = obj_key_of(t);
  const int copies = temp ? 1 : t->copy_num;
  const int type = temp ? 1 : 0;
  auto store = [&](int n) { return ddl_new_gstore(key, copies, type, t->encry_id, spread_zone(t->sto_zone, n)); };
  MemCtx *m = x->mem;
  auto *p = reinterpret_cast<PartiProp *>(stmt->partitioning);
  auto *s = reinterpret_cast<PartiProp *>(stmt->subpartitioning);
  if (!x->is_local && p == nullptr) {
    x->parti_type = PARTI_NONE;
    x->parti_num = x->subparti_num = 1;
    x->partis = static_cast<IdxParti *>(mc_alloc0(m, sizeof(IdxParti)));
    x->partis[0].head_gsto = ddl_new_gstore(key, copies, type, t->encry_id, t->sto_zone < 0 ? 0 : t->sto_zone);
    return;
  }
  if (x->is_local) {
    x->parti_type = t->parti_type;
    x->parti_num = t->parti_num;
    x->parti_key_num = t->parti_key_num;
    x->parti_keys = t->parti_keys;
    x->parti_names = t->parti_names;
    x->parti_vals = t->parti_vals;
    x->subparti_type = t->subparti_type;
    x->subparti_num = t->subparti_type != 0 ? t->subparti_num : 1;
    x->subparti_key_num = t->subparti_key_num;
    x->subparti_keys = t->subparti_keys;
    x->subparti_names = t->subparti_names;
    x->subparti_vals = t->subparti_vals;
    const int sn = x->subparti_num;
    x->partis = static_cast<IdxParti *>(mc_alloc0(m, sizeof(IdxParti) * static_cast<size_t>(x->parti_num * sn)));
    std::vector<uint32_t> st(static_cast<size_t>(sn));
    for (int i = 0; i < x->parti_num; i++) {
      for (int j = 0; j < sn; j++) {
        st[static_cast<size_t>(j)] = store(t->subparti_type != 0 ? i * sn + j : i);
        x->partis[i * sn + j].head_gsto = st[static_cast<size_t>(j)];
      }
      if (!temp) add_idx_parti_row(x->db_id, x->index_id, i, nullptr, nullptr, st.data(), sn, temp);
    }
    return;
  }
  // GLOBAL with its own clause.
  x->parti_type = p->parti_type;
  x->parti_key_num = length(p->keys);
  x->parti_keys = key_cols_of(x, p);
  List *names = name_parti_items(p, "IDX_PART", ERR_PARTI_NAME_DUP);
  int pn = 0;
  PartiKeyInfo *pk = nullptr;
  if (p->parti_type == PARTI_HASH) {
    pn = p->parti_num;
  } else {
    pk = sort_parti_items(p, names, check_parti_keys(x, p), ERR_PARTI_VAL_DUP, &pn);
  }
  x->parti_num = pn;
  int sn = 1;
  List *sub_names = nullptr;
  PartiKeyInfo *sk = nullptr;
  if (s != nullptr) {
    x->subparti_type = s->parti_type;
    x->subparti_key_num = length(s->keys);
    x->subparti_keys = key_cols_of(x, s);
    sub_names = name_parti_items(s, "IDX_SUBPART", ERR_SUBPARTI_NAME_DUP);
    if (s->parti_type == PARTI_HASH)
      sn = s->parti_num;
    else
      sk = sort_parti_items(s, sub_names, check_parti_keys(x, s), ERR_SUBPARTI_VAL_DUP, &sn);
  }
  x->subparti_num = sn;
  x->parti_names = static_cast<char **>(mc_alloc0(m, sizeof(char *) * static_cast<size_t>(pn + 1)));
  x->parti_vals = static_cast<Key **>(mc_alloc0(m, sizeof(Key *) * static_cast<size_t>(pn + 1)));
  x->partis = static_cast<IdxParti *>(mc_alloc0(m, sizeof(IdxParti) * static_cast<size_t>(pn * sn)));
  std::vector<uint32_t> st(static_cast<size_t>(sn));
  List *nm = names;
  for (int i = 0; i < pn; i++) {
    const char *name = pk != nullptr ? pk[i].name : (nm != nullptr ? static_cast<char *>(lfirst(nm)) : "");
    x->parti_names[i] = mc_strdup(m, name);
    const std::string val = pk != nullptr ? std::string(pk[i].text) : std::to_string(i);
    if (pk != nullptr) x->parti_vals[i] = idx_bound(x, x->parti_keys, x->parti_key_num, pk[i].text);
    for (int j = 0; j < sn; j++) {
      st[static_cast<size_t>(j)] = store(s != nullptr ? i * sn + j : i);
      x->partis[i * sn + j].head_gsto = st[static_cast<size_t>(j)];
    }
    if (!temp) add_idx_parti_row(x->db_id, x->index_id, i, name, val.c_str(), st.data(), sn, temp);
    if (nm != nullptr) nm = nm->next;
  }
  if (s == nullptr) return;
  x->subparti_names = static_cast<char **>(mc_alloc0(m, sizeof(char *) * static_cast<size_t>(sn + 1)));
  if (sk != nullptr) x->subparti_vals = static_cast<Key **>(mc_alloc0(m, sizeof(Key *) * static_cast<size_t>(sn + 1)));
  nm = sub_names;
  for (int j = 0; j < sn; j++) {
    const char *name = sk != nullptr ? sk[j].name : (nm != nullptr ? static_cast<char *>(lfirst(nm)) : "");
    x->subparti_names[j] = mc_strdup(m, name);
    const std::string val = sk != nullptr ? std::string(sk[j].text) : std::to_string(j);
    if (sk != nullptr) x->subparti_vals[j] = idx_bound(x, x->subparti_keys, x->subparti_key_num, sk[j].text);
    if (!temp) add_idx_subparti_row(x->db_id, x->index_id, j, name, val.c_str());
    if (nm != nullptr) nm = nm->next;
  }
}

// Contract: the steps run in order (table, kind, name, sub-partitioning
// clause, privilege, key text, record, id, keys, method, key types,
// partitioning, rows, partitions, attach, build, reopen and notice); any
// error once the record exists takes the index off the table and drops
// it before the error passes on. ONLINE on an ordinary heap table wraps the
// build in the online steps (sql/online_index.h), whose failure path
// drops the index in a committed step of its own; on a temporary table,
// which no other session writes, the index is built as without ONLINE.
Index *create_index(IndexStmt *stmt, bool internal) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const size_t gs_mark = ddl_gstores_mark();
  int wait = stmt->wait > 0 ? stmt->wait : ddl_timeout;
  if (wait > 300000) wait = 300000;
  Table *t = open_table(db, stmt->table, LOCK_X, wait);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, stmt->table);
  if (t->table_type > TAB_IOT) zp_raise(ZP_ERROR, ERR_IDX_ON_EXT_TAB);
  if (t->table_type == TAB_IOT && t->primary != nullptr) zp_raise(ZP_ERROR, ERR_IOT_MORE_IDX);
  bool exists = false;
  if (t->temp_type == 1) {
    foreach_cell(c, t->indexes) if (cata_name_eq(static_cast<Index *>(lfirst(c))->index_name, stmt->index)) exists =
        true;
  } else {
    exists = get_index_id(db, t->obj_id, stmt->index) != 0;
  }
  if (exists) {
    if (stmt->if_not_exists) {
      zp_notice(ERR_IDX_EXIST, stmt->index);
      return nullptr;
    }
    zp_raise(ZP_ERROR, ERR_IDX_EXIST, stmt->index);
  }
  if (stmt->subpartitioning != nullptr && stmt->partitioning == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_PARTI, t->name);
  if (t->temp_type != 1 && !internal &&
      !sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, 5, 11))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (t->temp_type != 1) exists_index(t, stmt);

  Index *x = make_index(t, length(stmt->keys));
  x->index_name = mc_strdup(x->mem, stmt->index);
  x->is_primary = stmt->primary != 0;
  x->is_unique = stmt->unique != 0 || stmt->primary != 0;
  x->copy_num = t->temp_type != 0 ? 1 : t->copy_num;
  bool attached = false;
  const bool online = stmt->online != 0 && t->temp_type == 0 && t->table_type == TAB_HEAP;
  bool online_begun = false;
  try {
    x->index_id = alloc_index_id(t);
    form_index(t, x, reinterpret_cast<Node *>(stmt));
    if (stmt->online && x->index_type != IDX_BTREE) zp_raise(ZP_ERROR, ERR_IDX_12021);
    if (x->is_unique && x->index_type != IDX_BTREE) zp_raise(ZP_ERROR, ERR_UK_NOT_BTREE);
    set_index_key_types(x);
    x->is_local = decide_partitioning(stmt, x, t);
    process_idx_partis(stmt, x);
    char *uk_name = nullptr;
    if (t->temp_type != 1) {
      auto *p = reinterpret_cast<PartiProp *>(stmt->partitioning);
      auto *s = reinterpret_cast<PartiProp *>(stmt->subpartitioning);
      const bool single = x->parti_type == PARTI_NONE;
      reg_index_info(db, t->obj_id, static_cast<int>(x->index_id), x->index_name, x->index_type,
                     single && t->temp_type == 0 ? x->partis[0].head_gsto : 0, x->key_num, idx_key2str(t, stmt),
                     x->copy_num, stmt->filter, stmt->vocable_table, stmt->lexer, stmt->every_n, x->enable_trans,
                     x->is_primary, x->is_unique, stmt->nologging != 0, x->is_local, x->parti_type,
                     single ? 0 : x->parti_num, p != nullptr ? form_parti_key_str(p->keys) : nullptr,
                     x->subparti_type, x->subparti_type != 0 ? x->subparti_num : 0,
                     s != nullptr ? form_parti_key_str(s->keys) : nullptr);
      if (x->is_unique && !internal) {
        uk_name = make_idx_uk_name();
        reg_constraint(db, t->obj_id, uk_name, 'U', idx_key2str(t, stmt));
      }
    }
    const int parts = idx_parti_count(x);
    for (int j = 0; j < parts; j++) {
      const uint32_t st = x->partis[j].head_gsto;
      glock(let_lock_id(st), LOCK_S, -1);
      glock(idx_lock_id(db, t->obj_id), LOCK_IX, -1);
      try {
        if (x->index_type == IDX_BTREE) open_btidx_parti(x, j, st);
        if (x->index_type == IDX_BITMAP) open_bmpidx_parti(x, j, st);
        if (x->index_type == IDX_FTEXT) open_ftidx_parti(x, j, st);
        if (x->index_type == IDX_RTREE) open_rtidx_parti(x, j, st);
      } catch (const ZPEx &e) {
        if (e.level > ZP_ERROR) throw;
      }
      gunlock(idx_lock_id(db, t->obj_id), LOCK_IX);
      gunlock(let_lock_id(st), LOCK_S);
    }
    pre_set_clip_flag(x);
    x->valid = IDX_INVALID;
    for (int i = 0; i < x->key_num; i++) {
      const IdxField &k = x->fields[i];
      if (k.func_expr == nullptr) {
        if (k.field_no >= 0 && k.field_no < t->field_num) t->fields[k.field_no].is_key = true;
      } else {
        for (int r = 0; r < k.ref_num && r < 8; r++) t->fields[k.ref_fields[r]].is_key = true;
      }
    }
    if (x->is_primary)
      for (int i = 0; i < x->key_num; i++)
        if (x->fields[i].func_expr == nullptr) t->fields[x->fields[i].field_no].is_pkey = true;
    // An index-organised table's one index is its organising index, and
    // the table is new (CREATE TABLE makes that index): nothing to build.
    if (t->table_type == TAB_IOT)
      t->primary = x;
    else
      t->indexes = mc_lappend(t->mem, t->indexes, x);
    attached = true;
    if (online) {
      // From here the failure path is the online one: the start commits
      // the index's rows and stores, so they go by drop_index, not by the
      // statement's rollback.
      online_begun = true;
      ddl_gstores_keep_from(gs_mark);
      online_build_start(t, x, stmt);
    }
    if (t->table_type != TAB_IOT) build_with_retry(stmt, x, t, online);
    if (online) online_build_merge(t, x);
    if (t->temp_type != 1) set_index_valid(db, static_cast<int>(x->index_id), IDX_VALID);
    // An online index becomes usable when reopened below: its readers may
    // already run, and the reopen reloads its let lists.
    if (!online) x->valid = IDX_VALID;
    if (uk_name != nullptr) cons_publish(t, t->mem, make_check_ukey(uk_name, x));
    if (internal || t->temp_type == 1) return x;
    const uint32_t id = x->index_id;
    reopen_table_index(t, static_cast<int>(id), false);
    const int action = online ? 72 : 11;
    if (uk_name != nullptr) {
      ZPVar v{};
      var_set_bytes(&v, uk_name, static_cast<uint32_t>(std::strlen(uk_name) + 1));
      ddl_notify(db, t->obj_id, action, static_cast<int>(id), &v);
      var_free(&v);
    } else if (online) {
      ZPVar v{};
      const uint8_t one = 1;
      var_set_bytes(&v, &one, 1);
      ddl_notify(db, t->obj_id, action, static_cast<int>(id), &v);
      var_free(&v);
    } else {
      ddl_notify(db, t->obj_id, action, static_cast<int>(id), nullptr);
    }
    if (t->modi_flags != 0) {
      modi_send_ddl(11, db, t->schema_id, 5, t->obj_id, thd->stmt_text, nullptr, false);
      build_modify_key(t, true);
    }
    return find_index(t, static_cast<int>(id));
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    if (attached && online_begun) {
      online_build_fail(t, x, undo_new_index);
    } else if (attached) {
      undo_new_index(t, x);
    } else {
      IdxSavedErr saved;
      saved.save();
      free_index(x);
      saved.restore();
    }
    throw;
  }
}

// Contract: 191 when the name is no table, 245 for a system table, 1318 in
// the recycle bin, 1115 when the transaction uses it; then create_index.
void ddl_cre_index(IndexStmt *stmt) {
  run_in_ddl_bracket([&] { do_cre_index(stmt); });
  ddl_log_command();
  if (curr_thd()->err_no == ERR_IDX_EXIST) return;
  sys_checkpoint();
}

void do_cre_index(IndexStmt *stmt) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  ddl_audit(8, db, 0, 0, 0, stmt->index, 10, 11);
  ObjInfo o = get_obj_info(db, -1, stmt->table);
  if (o.obj_type != 5) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, stmt->table);
  if (o.is_sys) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (o.dropped) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  if (using_table(db, o.obj_id)) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, stmt->table);
  thd->err_level = thd->err_no = 0;
  const size_t mark = ddl_stmt_begin();
  try {
    create_index(stmt, false);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    ddl_stmt_failed(mark);
    throw;
  }
  ddl_stmt_done(mark);
}

void IdxSavedErr::save() {
  Thd *t = curr_thd();
  level = t->err_level;
  no = t->err_no;
  code = t->err_code;
  msg = t->err_msg;
}

void IdxSavedErr::restore() const {
  Thd *t = curr_thd();
  t->err_level = level;
  t->err_no = no;
  t->err_code = code;
  std::snprintf(t->err_msg, sizeof t->err_msg, "%s", msg.c_str());
}
