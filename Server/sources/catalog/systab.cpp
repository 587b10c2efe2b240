// Opening the system tables at boot, the system indexes and large-object
// stores, look-ups of system tables, system store numbers and the rows of
// SYS_SYSTEM_TABLES.
#include "catalog/systab.h"

#include <cstdio>
#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/idx_open.h"
#include "catalog/idx_split.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/encryptor.h"
#include "storage/srow.h"
#include "types/ttype.h"
#include "types/type_table.h"

Table *sys_tables[SYS_TAB_NUM];

const SysIdxDef idx_attrs[SYS_IDX_NUM] = {
    {"OBJ_IDX1", "SYS_OBJECTS", 2, "DB_ID,OBJ_NAME", 6, 150, 70},
    {"OBJ_IDX2", "SYS_OBJECTS", 2, "DB_ID,OBJ_ID", 6, 151, 71},
    {"TAB_IDX1", "SYS_TABLES", 2, "DB_ID,TABLE_NAME", 7, 152, 72},
    {"TAB_IDX2", "SYS_TABLES", 2, "DB_ID,TABLE_ID", 7, 153, 73},
    {"COL_IDX", "SYS_COLUMNS", 2, "DB_ID,TABLE_ID", 10, 154, 74},
    {"PATI_IDX", "SYS_PARTIS", 2, "DB_ID,TABLE_ID", 8, 155, 75},
    {"SPART_IDX", "SYS_SUBPARTIS", 2, "DB_ID,TABLE_ID", 9, 156, 76},
    {"LOB_IDX", "SYS_LOBS", 3, "DB_ID,TABLE_ID,COL_NO", 11, 157, 77},
    {"CONS_IDX1", "SYS_CONSTRAINTS", 2, "DB_ID,TABLE_ID", 12, 158, 78},
    {"CONS_IDX2", "SYS_CONSTRAINTS", 2, "DB_ID,REF_TABLE_ID", 12, 159, 79},
    {"IDX_IDX", "SYS_INDEXES", 2, "DB_ID,TABLE_ID", 13, 160, 80},
    {"IPATI_IDX", "SYS_IDX_PARTIS", 2, "DB_ID,INDEX_ID", 14, 161, 81},
    {"ISPART_IDX", "SYS_IDX_SUBPARTIS", 2, "DB_ID,INDEX_ID", 15, 162, 82},
    {"TRIG_IDX", "SYS_TRIGGERS", 2, "DB_ID,OBJ_ID", 20, 163, 83},
    {"VIEW_IDX", "SYS_VIEWS", 2, "DB_ID,VIEW_NAME", 16, 165, 85},
    {"VIEW_COL_IDX", "SYS_VIEW_COLUMNS", 2, "DB_ID,VIEW_ID", 32, 166, 86},
    {"SEQ_IDX", "SYS_SEQUENCES", 2, "DB_ID,SEQ_ID", 17, 167, 87},
    {"PROC_IDX", "SYS_PROCEDURES", 2, "DB_ID,PROC_NAME", 18, 168, 88},
    {"PACK_IDX", "SYS_PACKAGES", 2, "DB_ID,PACK_NAME", 19, 169, 89},
    {"SYNO_IDX", "SYS_SYNONYMS", 2, "DB_ID,SYNO_NAME", 26, 170, 90},
    {"DEPE_IDX1", "SYS_DEPENDS", 2, "DB_ID,OBJ_ID1", 27, 171, 91},
    {"DEPE_IDX2", "SYS_DEPENDS", 2, "DB_ID,OBJ_ID2", 27, 172, 92},
    {"USER_IDX", "SYS_USERS", 2, "DB_ID,USER_NAME", 3, 173, 93},
    {"ALIAS_IDX", "SYS_USERS", 2, "DB_ID,ALIAS", 3, 174, 94},
    {"ACL_IDX", "SYS_ACLS", 2, "DB_ID,GRANTEE_ID", 5, 175, 95},
};

namespace {

// The CLOB columns of stored tables with a store of their own.
struct SysLobDef {
  const char *table_name;
  const char *col_name;
  int32_t store_no;
};
const SysLobDef kLobDefs[SYS_LOB_STO_NUM] = {
    {"SYS_PROCEDURES", "DEFINE", 41}, {"SYS_PACKAGES", "SPEC", 42}, {"SYS_PACKAGES", "BODY", 43},
    {"SYS_TYPES", "SPEC", 44},        {"SYS_TYPES", "BODY", 45},    {"SYS_JOBS", "JOB_ACTION", 46},
    {"SYS_TRIGGERS", "DEFINE", 47},   {"SYS_VIEWS", "DEFINE", 48},  {"SYS_COLUMNS", "HISTOGRAM", 49},
};

// The log tables and the files they read.
struct SysLogDef {
  const char *name;
  const char *path;
};
const SysLogDef kLogDefs[] = {
    {"SYS_ERROR_LOG", "./ZPLOG/ERROR.LOG"},         {"SYS_EVENT_LOG", "./ZPLOG/EVENT.LOG"},
    {"SYS_TRACE_LOG", "./ZPLOG/TRACE.LOG"},         {"SYS_COMMAND_LOG", "./ZPLOG/COMMAND.LOG"},
    {"SYS_SLOWSQL_LOG", "./ZPLOG/SLOWSQL.LOG"},     {"SYS_ALL_ERROR_LOG", "./ZPLOG/ERROR.LOG"},
    {"SYS_ALL_EVENT_LOG", "./ZPLOG/EVENT.LOG"},     {"SYS_ALL_TRACE_LOG", "./ZPLOG/TRACE.LOG"},
    {"SYS_ALL_COMMAND_LOG", "./ZPLOG/COMMAND.LOG"}, {"SYS_ALL_SLOWSQL_LOG", "./ZPLOG/SLOWSQL.LOG"},
};

bool g_systab_open = false;

constexpr uint64_t kSysObjKey = 1ULL << 32;  // database 1

const char *log_path_of(const char *name) {
  for (const SysLogDef &d : kLogDefs)
    if (cata_name_cmp(d.name, name) == 0) return d.path;
  return nullptr;
}

// Types the columns of a definition: a VARCHAR column becomes a varying CHAR
// with stored length 0; any other gets the descriptor of its type name and,
// unless it is varying already, the preset length of its type and scale
// word. Shared arrays are typed again harmlessly.
void type_columns(const SysTabDef &d) {
  for (int i = 0; i < d.col_num; i++) {
    Field &f = d.cols[i];
    if (strcasecmp(f.type_name, "VARCHAR") == 0) {
      f.type = get_type("CHAR");
      f.varying = true;
      f.stored_len = 0;
    } else {
      // A type whose module is not part of the server yet (the date-time
      // types) leaves the column without a descriptor until it is.
      f.type = get_type(f.type_name);
      if (f.type != nullptr && !f.varying) f.stored_len = get_preset_dlen(f.type, f.scale);
    }
    if (f.type != nullptr && f.type->is_large) f.is_lob = true;
  }
}

// Attaches the system store n of table t when it exists (its records are
// loaded into the local cache), else creates it with three copies of the
// store kind given.
void attach_or_create(uint32_t n, int32_t t, int kind) {
  GStore g;
  if (get_gstore(n, g))
    load_gstores(n);
  else
    init_gstore(kSysObjKey + static_cast<uint64_t>(t), n, 3, kind);
}

// The indexes of a stored table, in the order of idx_attrs. The index's
// store is attached or created like the table's; opening its let list builds
// the empty tree of a new store. An index whose tree cannot be opened is left
// out after a trace line; the table stays usable and is then read by
// sequential scans.
void open_sys_indexes(Table *t) {
  List *defs = get_sys_idx_defs(t->name);
  foreach_cell(c, defs) {
    const auto *d = static_cast<const SysIdxDef *>(lfirst(c));
    auto *idx = static_cast<Index *>(mc_alloc0(&cata_mem.head, index_size(d->key_num)));
    uint32_t n = sys_store_no(d->store_no, t->obj_id);
    attach_or_create(n, t->obj_id, 0);
    idx->db_id = 1;
    idx->table_id = t->obj_id;
    idx->index_id = static_cast<uint32_t>(d->index_id);
    idx->index_type = IDX_BTREE;
    idx->table = t;
    idx->mem = &create_link_mem(&cata_mem.head, false)->head;
    idx->index_name = mc_strdup(idx->mem, d->idx_name);
    idx->key_num = d->key_num;
    idx->valid = IDX_VALID;
    idx->parti_num = 1;
    idx->subparti_num = 1;
    idx->partis = static_cast<IdxParti *>(mc_alloc0(idx->mem, sizeof(IdxParti)));
    idx->copy_num = 3;
    idx->tab_kind = TAB_HEAP;
    parse_index_keys(t, idx, d->keys);
    idx->key_fnos = static_cast<int16_t *>(mc_alloc(t->mem, sizeof(int16_t) * static_cast<size_t>(idx->key_num)));
    // The type words live with the index: the let code reads them for as
    // long as the index is open. System keys stay ascending.
    idx->key_types = static_cast<uint16_t *>(mc_alloc(idx->mem, sizeof(uint16_t) * static_cast<size_t>(idx->key_num)));
    for (int k = 0; k < idx->key_num; k++) {
      idx->key_fnos[k] = static_cast<int16_t>(idx->fields[k].field_no);
      idx->key_types[k] = static_cast<uint16_t>(idx->fields[k].type_id & 0x7FFF);
      t->fields[idx->fields[k].field_no].is_key = true;
    }
    if (!open_btidx_parti(idx, 0, n)) {
      reg_sys_trace("SYS_IDX_OPEN_ERR", "System Index Open Error(idx_name:%s)", d->idx_name);
      continue;
    }
    t->indexes = cata_lappend(t->indexes, idx);
  }
}

// The open index named by a let-split notice of the index storage (a
// system table's, else one of a table in the catalog cache), so that the
// split's new let joins the index's let list; null for an index not open
// here.
Index *find_sys_index(int db_id, int table_id, int index_id) {
  if (db_id == 1)
    for (int i = 0; i < SYS_STORED_TAB_NUM; i++) {
      Table *t = sys_tables[i];
      if (t != nullptr && t->obj_id == table_id) return get_index(t, index_id);
    }
  return find_cached_index(db_id, table_id, index_id);
}

// The large-object columns of a stored table with LOB stores of their own,
// attached or created (store kind 2) like the table's heap store: a home
// made before the system tables had LOB stores gets them at its next boot.
void open_sys_lobs(Table *t) {
  int n = 0;
  for (const SysLobDef &d : kLobDefs)
    if (cata_name_cmp(d.table_name, t->name) == 0) n++;
  if (n == 0) return;
  t->lob_stos = static_cast<LobSto *>(mc_alloc0(t->mem, sizeof(LobSto) * static_cast<size_t>(n)));
  t->lob_num = n;
  int i = 0;
  for (const SysLobDef &d : kLobDefs) {
    if (cata_name_cmp(d.table_name, t->name) != 0) continue;
    LobSto &l = t->lob_stos[i++];
    l.col_no = get_field_no(t, d.col_name);
    l.flag = 1;
    l.gsto_no = sys_store_no(d.store_no, t->obj_id);
    l.gsto_nos = &l.gsto_no;
    attach_or_create(l.gsto_no, t->obj_id, 2);
  }
}

Table *build_sys_table(const SysTabDef &d, int32_t cset_id) {
  type_columns(d);
  Table *t;
  if (d.store_no > 0) {
    t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
    t->table_type = TAB_HEAP;
    t->pctfree = 15;
    t->parti_num = 1;
    t->subparti_num = 1;
    t->gsto_no = sys_store_no(d.store_no, d.table_id);
    t->gsto_nos = &t->gsto_no;
    t->copy_num = 3;
    t->hotspot_num = 1;
    attach_or_create(t->gsto_no, d.table_id, 0);
  } else if (const char *path = log_path_of(d.name)) {
    auto *lt = static_cast<LogTable *>(mc_alloc0(&cata_mem.head, sizeof(LogTable)));
    lt->table_type = TAB_LOG;
    lt->file_kind = 2;
    lt->file_path = path;
    lt->row_sep = "\x1E\x0D\x0A";
    lt->row_sep_len = 3;
    lt->col_sep = "\x1F\x09";
    lt->col_sep_len = 2;
    lt->file_cset = &zp_charset_utf8_general_ci;
    lt->time_fmt = "YYYY-MM-DD HH24:MI:SS";
    t = lt;
  } else {
    t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
    t->table_type = TAB_VIRTUAL;
  }
  t->db_id = 1;
  t->obj_id = d.table_id;
  t->schema_id = d.schema_id;
  t->owner_id = d.schema_id;
  t->name = const_cast<char *>(d.name);
  t->obj_type = OBJ_TABLE;
  t->is_sys = true;
  t->mem = &create_link_mem(&cata_mem.head, false)->head;
  t->acl_mask = 15;
  t->field_num = d.col_num;
  t->fields = d.cols;
  t->record_num = std::strcmp(d.name, "DUAL") == 0 ? 1 : 1000;
  t->parti_rows = &t->record_num;
  if (t->field_num > 8) build_name2fno_tab(t);
  cache_add_obj(1, d.schema_id, d.name, t);
  if (d.store_no > 0) {
    open_sys_indexes(t);
    open_sys_lobs(t);
  }
  t->cset_id = cset_id;
  return t;
}

}  // namespace

// Contract: every object of system table t lies in master group
// (2^32 + t - 1) mod M + 1, the group of its object key, at index
// (n - 1) / M + 1 of that group; with one group the number is n + 1.
uint32_t sys_store_no(int32_t n, int32_t t) {
  int32_t m = master_grp_num > 0 ? master_grp_num : 1;
  uint64_t grp = ((1ULL << 32) + static_cast<uint64_t>(static_cast<int64_t>(t)) - 1) % static_cast<uint64_t>(m);
  return static_cast<uint32_t>(m * ((n - 1) / m + 1)) + static_cast<uint32_t>(grp) + 1;
}

bool system_tables_open() { return g_systab_open; }

void close_system_tables() {
  for (Table *&t : sys_tables) t = nullptr;
  g_systab_open = false;
}

// Contract: runs once in the boot thread, inside the caller's transaction,
// before any catalog access. Each definition becomes an open table in
// definition order; the stored tables' global stores are created on a new
// database and only loaded on an existing one. The index storage resolves
// the system indexes of its let-split notices here from then on, and hands
// its split notices to the catalog (tables being opened keep them). Errors of
// the global store services pass through and stop the boot.
int open_system_tables() {
  std::fputs(get_xmsg("Open all system tables...", false), stdout);
  std::fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Open all system tables...");
  int32_t cset_id = charset_id_of(&zp_charset_utf8_general_ci);
  btidx_find_index = find_sys_index;
  btidx_split_notice = on_idx_split_notice;
  for (int i = 0; i < SYS_TAB_NUM; i++) sys_tables[i] = build_sys_table(sys_tab_defs[i], cset_id);
  g_systab_open = true;
  std::fputs(get_xmsg("ok\r\n", false), stdout);
  std::fflush(stdout);
  return 0;
}

Table *get_sys_table(int schema_id, const char *name) {
  if (name == nullptr) return nullptr;
  for (Table *t : sys_tables) {
    if (t == nullptr) continue;
    if (schema_id != 0 && t->schema_id != schema_id) continue;
    if (cata_name_cmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

List *get_sys_idx_defs(const char *table_name) {
  if (table_name == nullptr) return nullptr;
  List *l = nullptr;
  for (const SysIdxDef &d : idx_attrs)
    if (cata_name_cmp(d.table_name, table_name) == 0) l = lappend(l, const_cast<SysIdxDef *>(&d));
  return l;
}

namespace {

int def_col_no(const SysTabDef &d, const char *name) {
  for (int i = 0; i < d.col_num; i++)
    if (cata_name_cmp(d.cols[i].name, name) == 0) return i;
  return -1;
}

void put_i4(ZPVar *v, int32_t x) { var_set_bytes(v, &x, 4); }

}  // namespace

// Contract: one row per definition, in definition order, shaped like
// SYS_TABLES: DB_ID 1, TABLE_ID, TABLE_NAME, SCHEMA_ID and USER_ID (both the
// definition's schema) and, for stored tables only, GSTO_NO = the system
// store number; every other column NULL.
void systab_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  const SysTabDef &tabs = sys_tab_defs[SYSTAB_TABLES];
  const int n = tabs.col_num;
  const int c_db = def_col_no(tabs, "DB_ID"), c_id = def_col_no(tabs, "TABLE_ID"),
            c_name = def_col_no(tabs, "TABLE_NAME"), c_schema = def_col_no(tabs, "SCHEMA_ID"),
            c_user = def_col_no(tabs, "USER_ID"), c_gsto = def_col_no(tabs, "GSTO_NO");
  CurrMemScope mem_scope(ctx);
  auto *vals = static_cast<ZPVar *>(mc_alloc0(ctx, sizeof(ZPVar) * static_cast<size_t>(n)));
  for (const SysTabDef &d : sys_tab_defs) {
    for (int i = 0; i < n; i++) var_set_null(&vals[i]);
    put_i4(&vals[c_db], 1);
    put_i4(&vals[c_id], d.table_id);
    var_set_text(&vals[c_name], d.name);
    put_i4(&vals[c_schema], d.schema_id);
    put_i4(&vals[c_user], d.schema_id);
    if (d.store_no > 0) put_i4(&vals[c_gsto], static_cast<int32_t>(sys_store_no(d.store_no, d.table_id)));
    int len = 0;
    rows.add(make_srow(vals, n, len));
  }
  for (int i = 0; i < n; i++) var_free(&vals[i]);
}

const char *get_encrypt_key(uint32_t id) {
  int len = 0;
  return id == 0 ? nullptr : encryptor_key_text(static_cast<int>(id), &len);
}

const char *need_encrypt_key(uint32_t id) {
  if (id == 0) return nullptr;
  const char *key = get_encrypt_key(id);
  if (key == nullptr) zp_raise(3, ERR_ENCRYPTOR_ERR);
  return key;
}
