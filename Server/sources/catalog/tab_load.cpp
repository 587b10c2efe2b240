// Loading a table definition from the catalog: the SYS_TABLES row, the
// SYS_COLUMNS rows and the SYS_LOBS rows of a table become one Table record
// with its stores and insert controls; the parts of the definition that
// other modules own (indexes, constraints, partitions, defaults, statistics,
// triggers, policies, the row hash cache) are handed to them. A record that
// the catalog rows cannot describe is freed and the open yields null.
#include "catalog/tab_load.h"
#include "catalog/tab_rownum.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalog/cata_dbcache.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/col_stats.h"
#include "catalog/col_default.h"
#include "catalog/cons_load.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/domain.h"
#include "catalog/idx_open.h"
#include "catalog/idx_split.h"
#include "catalog/index.h"
#include "catalog/listener_iface.h"
#include "catalog/schema.h"
#include "catalog/schobj_iface.h"
#include "catalog/systab.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_open.h"
#include "catalog/tab_stats.h"
#include "catalog/tab_temp.h"
#include "catalog/parti.h"
#include "catalog/tab_hcache.h"
#include "catalog/tabdef_iface.h"
#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "types/cast.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

uint64_t obj_key(int db, int id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}

Table *tl_systab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

// A text column of the current row copied into the table's context; null
// for NULL.
char *tab_str(Table *t, CScan *s, const char *col) {
  char *p = get_field_str(s, col);
  if (p == nullptr) return nullptr;
  char *out = mc_strdup(t->mem, p);
  mc_free(p);
  return out;
}

constexpr int kErrBadDefault = 407;  // a default expression that cannot be used

// The tables whose stored column expressions (defaults, domain checks)
// this thread is planning, the innermost first. Planning an expression
// analyses its text, which opens the tables it names; one that names the
// table being loaded, directly or through an expression of another table,
// would load that table again and again until the stack ran out.
struct DefaultPlan {
  int db;
  int table_id;
  const char *text;
  DefaultPlan *outer;
};
thread_local DefaultPlan *planning_defaults = nullptr;

// Puts t on that list with the text planned, for the life of the scope.
struct PlanningTable {
  DefaultPlan p;
  PlanningTable(const Table *t, const char *text) : p{t->db_id, t->obj_id, text, planning_defaults} {
    planning_defaults = &p;
  }
  ~PlanningTable() { planning_defaults = p.outer; }
  PlanningTable(const PlanningTable &) = delete;
  PlanningTable &operator=(const PlanningTable &) = delete;
};

// Contract: plans the stored default text of a column of t (as
// parse_default_val) with t on the list of tables being planned, taken off
// again however the planning ends.
Eval *plan_stored_default(Table *t, char *text, TType *type, int scale) {
  PlanningTable on_list(t, text);
  return parse_default_val(t->mem, text, type, scale);
}

// A load of table (db, table_id) while one of its own expressions is being
// planned raises 407 with that expression's text.
void refuse_default_cycle(int db, int table_id) {
  for (const DefaultPlan *p = planning_defaults; p != nullptr; p = p->outer)
    if (p->db == db && p->table_id == table_id) zp_raise(ZP_ERROR, kErrBadDefault, p->text);
}

// Frees a record that never became visible: its context, then the record.
void free_table_rec(Table *t) {
  if (t == nullptr) return;
  free_table_triggers(t);
  if (t->mem != nullptr) destroy_mem_ctx(t->mem);
  std::memset(static_cast<void *>(t), 0, sizeof *t);
  mc_free(t);
}

// Where a load in progress is registered, undone when the load fails.
struct LoadRegs {
  Table *t = nullptr;
  bool opening = false;   // the cache's being-opened entry
  bool listener = false;  // listener of (db, id)
  bool building = false;  // the thread's list of objects under construction
  bool temp_list = false; // the session's temporary tables
  bool temp_lock = false; // a counted reference of the global temporary lock
  bool published = false;

  // Undoes every registration and frees the record: a failed load leaves
  // nothing that points at it.
  void undo() {
    if (t == nullptr || published) return;
    if (opening) {
      MutexGuard g(&__op_mutex2[t->obj_id & 127]);
      if (cache_get_opening_tab(t->db_id, t->obj_id) == t) cache_remove_opening_tab(t->db_id, t->obj_id);
    }
    if (listener) unreg_listener(t->db_id, t->obj_id);
    if (building) {
      Thd *thd = _curr_thd;
      if (thd != nullptr) thd->building_objs = lremove(t, thd->building_objs);
    }
    if (temp_list) remove_temp_table(t);
    if (temp_lock) dec_lock_ref(gtemp_lock_id(t->db_id, t->obj_id));
    if (t->temp_type != 0) {
      // The private stores were never seen by anyone else: they go now. A
      // failure to drop them must not hide the error that ended the load.
      uint64_t key = obj_key(t->db_id, t->obj_id);
      try {
        if (t->gsto_no != 0) drop_gstores(t->gsto_no, key);
        if (t->lob_num > 0 && t->lob_stos != nullptr && t->lob_stos[0].gsto_no != 0)
          drop_gstores(t->lob_stos[0].gsto_no, key);
      } catch (const ZPEx &) {
      }
    }
    free_table_rec(t);
    t = nullptr;
  }
};

// Splits a key list ("A,B" or "\"a\"\"b\",C": a quoted name, a doubled
// quote standing for one) into names, calls fn with each (a copy in the
// current context).
template <class Fn>
void for_each_key_name(const char *text, Fn fn) {
  const char *p = text;
  size_t cap = std::strlen(text) + 1;
  char *name = static_cast<char *>(mc_alloc(curr_mem(), cap));
  while (*p != 0) {
    while (*p == ' ' || *p == '\t') p++;
    size_t n = 0;
    while (*p != 0 && *p != ',') {
      if (*p == '"') {
        p++;
        while (*p != 0) {
          if (*p == '"' && p[1] == '"') {
            name[n++] = '"';
            p += 2;
          } else if (*p == '"') {
            p++;
            break;
          } else {
            name[n++] = *p++;
          }
        }
        continue;
      }
      if (*p != ' ' && *p != '\t') name[n++] = *p;
      p++;
    }
    name[n] = 0;
    if (n > 0) fn(static_cast<const char *>(name));
    if (*p == ',') p++;
  }
  mc_free(name);
}

// Column numbers of a key list of t in its context: unknown names and
// pseudo columns raise 220 with the name.
int32_t *resolve_keys(Table *t, const char *text, int32_t &num) {
  num = 0;
  for_each_key_name(text, [&](const char *) { num++; });
  if (num == 0) return nullptr;
  auto *out = static_cast<int32_t *>(mc_alloc0(t->mem, sizeof(int32_t) * static_cast<size_t>(num)));
  int i = 0;
  for_each_key_name(text, [&](const char *name) {
    int32_t fno = get_field_no(t, name);
    if (fno < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name);
    out[i++] = fno;
  });
  return out;
}

bool has_text(const char *s) { return s != nullptr && s[0] != 0; }

// MAX_VAL or MIN_VAL text (UTF-8) converted to the column type into out,
// bytes held by pointer and objects kept in the table's context. A
// conversion error leaves out unset.
void load_bound(Table *t, int col, char *text, ZPVar *out) {
  if (text == nullptr) return;
  stats_value_from_text(t, col, text, t->mem, out);
  mc_free(text);
}

// The check texts of the columns' domains, with the quoted identifier VALUE
// replaced by the quoted column name.
char *domain_check_text(const char *check, const char *col) {
  const char *word = "\"VALUE\"";
  size_t wl = std::strlen(word), cl = std::strlen(col);
  size_t n = 0;
  for (const char *p = check; (p = std::strstr(p, word)) != nullptr; p += wl) n++;
  char *out = static_cast<char *>(mc_alloc(curr_mem(), std::strlen(check) + n * (cl + 2) + 1));
  char *o = out;
  for (const char *p = check; *p != 0;) {
    if (std::strncmp(p, word, wl) == 0) {
      *o++ = '"';
      std::memcpy(o, col, cl);
      o += cl;
      *o++ = '"';
      p += wl;
    } else {
      *o++ = *p++;
    }
  }
  *o = 0;
  return out;
}

// Contract: every SYS_COLUMNS row of the table fills the slot its COL_NO
// names. A COL_NO outside 0 to n - 1, a slot named twice (both traced as
// ATTR_ERR "表(%s)字段数错误."), an unknown type name or fewer rows than n
// fail the load. Parts owned by later modules (domains, defaults, serial
// sequences, histograms) are handed to them, the defaults and the domain
// checks planned with the table on the list of tables being planned (an
// expression that leads back to the table raises 407); a conversion error
// of the stored bounds leaves the bound unset.
bool load_table_fields(Table *t, int n) {
  if (n < 1) {
    reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->name);
    return false;
  }
  t->fields = static_cast<Field *>(mc_alloc0(t->mem, sizeof(Field) * static_cast<size_t>(n)));
  t->field_num = n;
  auto **checks = static_cast<char **>(mc_alloc0(curr_mem(), sizeof(char *) * static_cast<size_t>(n)));
  auto *filled = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(n)));
  ZPVar id = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, tl_systab("SYS_COLUMNS"), "TABLE_ID", &id, false));
  int rows = 0;
  if (s->begin()) {
    while (s->next()) {
      int32_t no = get_field_i4(s.get(), "COL_NO");
      if (no < 0 || no >= n || filled[no]) {
        reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->name);
        return false;
      }
      filled[no] = true;
      rows++;
      Field &f = t->fields[no];
      f.ana_flag = get_field_i1(s.get(), "ANA_FLAG");
      f.name = tab_str(t, s.get(), "COL_NAME");
      char *type_name = get_field_str(s.get(), "TYPE_NAME");
      int32_t scale = get_field_i4(s.get(), "SCALE");
      bool not_null = get_field_bool(s.get(), "NOT_NULL");
      char *def_val = get_field_str(s.get(), "DEF_VAL");
      int32_t domain_id = get_field_i4(s.get(), "DOMAIN_ID");
      if (domain_id >= 1) {
        Domain d = get_domain(t->db_id, domain_id, true);
        if (d.domain_id > 0) {
          type_name = d.type_name;
          scale = d.length_word;
          not_null = not_null || d.not_null;
          def_val = d.default_text;
          checks[no] = d.check_text;
        }
      }
      f.type_name = type_name != nullptr ? mc_strdup(t->mem, type_name) : nullptr;
      f.type = type_name != nullptr ? get_type(type_name) : nullptr;
      if (f.type == nullptr) return false;
      f.is_serial = get_field_bool(s.get(), "IS_SERIAL");
      f.deleted = get_field_bool(s.get(), "DELETED");
      f.is_lob = f.type->is_large != 0;
      f.not_null = not_null;
      char ts = get_field_char(s.get(), "TIMESTAMP_T");
      f.timestamp_t = ts != 0 ? ts : 'n';
      f.scale = scale;
      f.varying = get_field_bool(s.get(), "VARYING");
      f.stored_len = f.varying ? 0 : get_preset_dlen(f.type, scale);
      if (has_text(def_val)) f.def_val = plan_stored_default(t, def_val, f.type, scale);
      f.on_null = get_field_i1(s.get(), "ON_NULL");
      if (f.is_serial) f.not_null = true;
      f.is_virtual = get_field_bool(s.get(), "IS_VIRTUAL");
      if (f.is_serial) {
        int32_t seq = get_field_i4(s.get(), "SERIAL_ID");
        if (t->temp_type == 0) {
          f.seq = open_sequence(t->db_id, seq);
        } else {
          long long cur = 1, step = 1;
          get_sequence_attr(t->db_id, seq, cur, step);
          f.seq = create_temp_sequence(t->mem, cur, step);
        }
      }
      char *max_text = get_field_str(s.get(), "MAX_VAL");
      char *min_text = get_field_str(s.get(), "MIN_VAL");
      load_bound(t, no, max_text, &f.max_val);
      load_bound(t, no, min_text, &f.min_val);
      f.repet_rate = get_field_r8(s.get(), "REPET_RATE");
      f.dispersion = get_field_r8(s.get(), "DISPERSION");
      if (!cata_test_null(s.get(), "HISTOGRAM")) {
        char *histo = get_field_clob(s.get(), "HISTOGRAM");
        load_mcv_histogram(t, histo, no);
        mc_free(histo);
      }
      f.non_null_rate = get_field_r8(s.get(), "NON_NULL_RATE");
    }
  }
  if (rows < n) return false;
  for (int i = 0; i < n; i++) {
    if (checks[i] == nullptr || t->fields[i].name == nullptr) continue;
    const char *cond = domain_check_text(checks[i], t->fields[i].name);
    PlanningTable on_list(t, cond);
    Constraint *c = make_check_val(t, cond);
    if (c != nullptr) t->constraints = mc_lappend(t->mem, t->constraints, c);
  }
  return true;
}

// The header columns of the SYS_TABLES row into t.
void read_header(Table *t, CScan *s) {
  t->is_sys = get_field_bool(s, "IS_SYS");
  t->db_id = get_field_i4(s, "DB_ID");
  t->obj_id = get_field_i4(s, "TABLE_ID");
  t->schema_id = get_field_i4(s, "SCHEMA_ID");
  t->owner_id = get_field_i4(s, "USER_ID");
  t->field_num = get_field_i4(s, "FIELD_NUM");
  t->temp_type = get_field_i4(s, "TEMP_TYPE");
  t->acl_mask = get_field_i4(s, "ACL_MASK");
  t->copy_num = get_field_i4(s, "COPY_NUM");
  t->parti_type = get_field_i4(s, "PARTI_TYPE");
  t->parti_num = get_field_i4(s, "PARTI_NUM");
  t->subparti_type = get_field_i4(s, "SUBPARTI_TYPE");
  t->subparti_num = get_field_i4(s, "SUBPARTI_NUM");
  t->pctfree = get_field_i4(s, "PCTFREE");
  t->hotspot_num = get_field_i4(s, "HOTSPOT_NUM");
  t->record_num = get_field_i8(s, "RECORD_NUM");
  t->slow_modify = get_field_bool(s, "SLOW_MODIFY");
  t->auto_parti_type = get_field_i4(s, "AUTO_PARTI_TYPE");
  t->auto_parti_span = get_field_i4(s, "AUTO_PARTI_SPAN");
  t->auto_parti_no = get_field_i4(s, "AUTO_PARTI_NO");
  t->ana_policy = get_field_i4(s, "ANA_POLICY");
  t->ana_period = get_field_i4(s, "ANA_PERIOD");
  t->ana_threshold = get_field_i4(s, "ANA_THRESHOLD");
  t->ana_level = get_field_i4(s, "ANA_LEVEL");
  if (get_field_bool(s, "REG_MODIFY")) t->modi_flags |= 1;
  // The schema's and the database's registrations, from the cache (the
  // schema's record is loaded into it when missing).
  // A system table's changes are never captured.
  if (!t->is_sys) {
    if (char *sn = get_schema_name(t->db_id, t->schema_id)) mc_free(sn);
    if (cache_get_schema_reg_modify(t->db_id, t->schema_id)) t->modi_flags |= 2;
    if (cache_get_db_reg_modify(t->db_id)) t->modi_flags |= 4;
  }
  t->compress_level = get_field_i4(s, "COMPRESS_LEVEL");
  // Known before any store is made, so that a temporary table's private
  // stores are created with the table's encryptor.
  t->encry_id = get_field_i4(s, "ENCRY_ID");
  t->sto_zone = get_field_i4(s, "STO_ZONE");
  DBInfo db{};
  if (get_db_info(t->db_id, &db)) t->cset_id = charset_id_of(db.charset);
  ZPVar *vals = s->values();
  if (vals != nullptr && !var_is_null(&vals[s->table->field_num + 1]))
    std::memcpy(&t->row_ver, vals[s->table->field_num + 1].val.bytes, sizeof t->row_ver);
  t->mem = &create_link_mem(&cata_mem.head, true)->head;
  t->name = tab_str(t, s, "TABLE_NAME");
}

// The store descriptors of t's large-object columns, in column order, with
// their column numbers set and no store yet.
void make_lob_stos(Table *t) {
  t->lob_stos = static_cast<LobSto *>(mc_alloc0(t->mem, sizeof(LobSto) * static_cast<size_t>(t->lob_num)));
  int k = 0;
  for (int i = 0; i < t->field_num; i++) {
    if (!t->fields[i].is_lob) continue;
    LobSto &l = t->lob_stos[k++];
    l.col_no = i;
    l.flag = 1;
    l.gsto_nos = &l.gsto_no;
  }
}

// The SYS_LOBS rows of the large-object columns of an ordinary table.
void load_lob_stores(Table *t) {
  bool partitioned = t->parti_type != 0;
  int subs = t->subparti_num;
  int cells = t->parti_num * subs;
  make_lob_stos(t);
  for (int k = 0; k < t->lob_num; k++) {
    LobSto &l = t->lob_stos[k];
    int i = l.col_no;
    l.gsto_nos = partitioned
                     ? static_cast<uint32_t *>(mc_alloc0(t->mem, sizeof(uint32_t) * static_cast<size_t>(cells)))
                     : &l.gsto_no;
    ZPVar tid = cata_int_key(t->obj_id), cno = cata_int_key(i);
    CScanHold s(cscan_new(curr_mem(), t->db_id, tl_systab("SYS_LOBS"), "TABLE_ID", &tid, false));
    s->add_key("COL_NO", &cno);
    if (!s->begin()) continue;
    while (s->next()) {
      if (!partitioned) {
        l.gsto_no = static_cast<uint32_t>(get_field_i4(s.get(), "LOB_GSTOS"));
        load_gstores(l.gsto_no);
        continue;
      }
      int32_t pno = get_field_i4(s.get(), "PARTI_NO");
      if (pno < 0 || pno >= t->parti_num) continue;
      if (t->subparti_type == 0) {
        l.gsto_nos[pno] = static_cast<uint32_t>(get_field_i4(s.get(), "LOB_GSTOS"));
        load_gstores(l.gsto_nos[pno]);
      } else {
        const void *bin = get_field_bin(s.get(), "LOB_GSTOS");
        int len = get_field_len(s.get(), "LOB_GSTOS");
        int num = bin != nullptr ? len / 4 : 0;
        if (num > subs) num = subs;
        for (int j = 0; j < num; j++) {
          uint32_t g;
          std::memcpy(&g, static_cast<const char *>(bin) + 4 * j, 4);
          l.gsto_nos[pno * subs + j] = g;
          load_gstores(g);
        }
      }
    }
  }
}

// Steps of a global temporary table: its lock, private stores, the
// session's list. False for a thread without a session, which has nowhere
// to keep an instance.
bool open_temp_instance(Table *t, CScan *s, LoadRegs &regs) {
  uint64_t key = obj_key(t->db_id, t->obj_id);
  if (t->temp_type == 2) {
    glock(gtemp_lock_id(t->db_id, t->obj_id), LOCK_S, -1);
    reg_listener(t->db_id, t->obj_id);
    regs.listener = true;
  }
  t->gsto_no = create_gstore(key, 1, 1, t->encry_id, 0);
  t->parti_num = 1;
  t->subparti_num = 1;
  t->copy_num = 1;
  t->gsto_nos = &t->gsto_no;
  t->record_num = 0;
  t->parti_rows = &t->record_num;
  t->on_commit_del = get_field_bool(s, "ON_COMMIT_DEL");
  if (t->temp_type == 2 && !t->on_commit_del) {
    inc_lock_ref(gtemp_lock_id(t->db_id, t->obj_id));
    regs.temp_lock = true;
  }
  if (t->lob_num > 0) {
    uint32_t lob = create_gstore(key, 1, 3, t->encry_id, 0);
    make_lob_stos(t);
    for (int k = 0; k < t->lob_num; k++) t->lob_stos[k].gsto_no = lob;
  }
  t->opening = false;
  t->stamp = sys_time_us;
  regs.temp_list = add_temp_table(t);
  return regs.temp_list;
}

// The being-opened entry, the listener and the thread's building list.
void register_opening(Table *t, LoadRegs &regs) {
  {
    MutexGuard g(&__op_mutex2[t->obj_id & 127]);
    cache_add_opening_tab(t->db_id, t->schema_id, t->name, t);
    regs.opening = true;
  }
  reg_listener(t->db_id, t->obj_id);
  regs.listener = true;
  Thd *thd = _curr_thd;
  if (thd != nullptr) {
    thd->building_objs = cata_lappend(thd->building_objs, t);
    regs.building = true;
  }
}

// Contract (publication of an ordinary table): the index-let splits that
// arrived while the table was being opened are merged under the table-id
// mutex; after 10 ms, under the mutex again, the splits that came in
// meanwhile are merged ("do second merge idxlets" on standard output) and
// in the same critical section the table joins the open-table list and
// moves from being opened to the cache, so that no split notice falls
// between the two. A failing merge leaves the table unlisted for the
// caller's undo.
void publish(Table *t, LoadRegs &regs) {
  pthread_mutex_t *m = &__op_mutex2[t->obj_id & 127];
  {
    MutexGuard g(m);
    merge_cached_idxlets(t);
  }
  usleep(10000);
  MutexGuard g(m);
  if (t->cached_let_num != 0 || t->cached_lets != nullptr) {
    std::fputs("do second merge idxlets\r\n", stdout);
    std::fflush(stdout);
    merge_cached_idxlets(t);
  }
  t->opening = false;
  add_opened_table(t);
  Thd *thd = _curr_thd;
  if (regs.building && thd != nullptr) thd->building_objs = lremove(t, thd->building_objs);
  regs.building = false;
  cache_remove_opening_tab(t->db_id, t->obj_id);
  regs.opening = false;
  cache_add_obj(t->db_id, t->schema_id, t->name, t);
  regs.published = true;
}

// A definition stub of a global temporary table in the cache's registry.
void register_temp_desc(Table *t) {
  if (cache_get_temp_tab(t->db_id, t->obj_id) != nullptr) return;
  auto *d = static_cast<TempTabDesc *>(mc_alloc0(&cata_mem.head, sizeof(TempTabDesc)));
  d->mem = &create_link_mem(&cata_mem.head, true)->head;
  d->obj_type = OBJ_TABLE;
  d->db_id = t->db_id;
  d->schema_id = t->schema_id;
  d->obj_id = t->obj_id;
  d->name = mc_strdup(d->mem, t->name);
  d->temp_type = t->temp_type;
  d->stamp = t->stamp;
  cache_add_temp_tab(t->db_id, t->schema_id, d->name, d);
}

// A zeroed table record of the kind, being opened, that regs undoes.
Table *tl_new_table(LoadRegs &regs, int kind) {
  auto *t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
  regs.t = t;
  t->opening = true;
  t->obj_type = OBJ_TABLE;
  t->table_type = kind;
  return t;
}

// The ZLS settings of the SYS_TABLES row (policy id, column number and
// option); a column in range takes the policy id and option, or without a
// policy (a column other than 0) the option alone.
void tl_read_zls(Table *t, CScan *s) {
  t->zls_pid = get_field_i4(s, "ZLS_PID");
  t->zls_col_no = get_field_i4(s, "ZLS_COL_NO");
  t->zls_col_opt = get_field_i4(s, "ZLS_COL_OPT");
  const bool zls_col = t->zls_col_no >= 0 && t->zls_col_no < t->field_num;
  if (t->zls_pid != 0 && zls_col) {
    t->fields[t->zls_col_no].zls_pid = t->zls_pid;
    t->fields[t->zls_col_no].zls_opt = t->zls_col_opt != 0;
  } else if (t->zls_col_no != 0 && zls_col) {
    t->fields[t->zls_col_no].zls_opt = true;
  }
}

// An empty row cache: its ring closed on itself, its two memory lists in
// the table's context.
void tl_init_row_cache(Table *t) {
  std::memset(static_cast<void *>(&t->row_cache), 0, sizeof t->row_cache);
  t->row_cache.ring.prev = t->row_cache.ring.next = &t->row_cache.ring;
  init_link_mem(&t->row_cache.large, false, t->mem);
  init_link_mem(&t->row_cache.own, false, t->mem);
}

// Contract: builds a heap table from the cursor's current SYS_TABLES row
// (the cursor stays its caller's). Null when the columns cannot be loaded;
// an error of a later module (a definition part that is not supported)
// passes out after every registration of the record is undone and the
// record freed.
Table *open_heap_table(CScan *s) {
  LoadRegs regs;
  Table *t = tl_new_table(regs, TAB_HEAP);
  try {
    read_header(t, s);
    if (t->temp_type != 0 || t->hotspot_num < 1) t->hotspot_num = 1;
    if (t->subparti_num < 1) t->subparti_num = 1;
    if (t->pctfree < 0) t->pctfree = 0;
    if (t->pctfree > 99) t->pctfree = 99;
    if (!load_table_fields(t, t->field_num)) {
      regs.undo();
      return nullptr;
    }
    tl_read_zls(t, s);
    for (int i = 0; i < t->field_num; i++)
      if (t->fields[i].is_lob) t->lob_num++;
    if (t->temp_type == 0) {
      register_opening(t, regs);
      if (t->parti_type != 0) {
        char *pk = get_field_str(s, "PARTI_KEY");
        char *spk = get_field_str(s, "SUBPARTI_KEY");
        if (has_text(pk)) t->parti_keys = resolve_keys(t, pk, t->parti_key_num);
        if (has_text(spk)) t->subparti_keys = resolve_keys(t, spk, t->subparti_key_num);
        load_table_partis(t, t->pctfree);
        build_insert_ctls(t);
        t->parti_rows = static_cast<int64_t *>(
            mc_alloc0(t->mem, sizeof(int64_t) * static_cast<size_t>(t->parti_num * t->subparti_num)));
      } else {
        t->parti_num = 1;
        t->subparti_num = 1;
        t->gsto_no = static_cast<uint32_t>(get_field_i4(s, "GSTO_NO"));
        t->gsto_nos = &t->gsto_no;
        load_gstores(t->gsto_no);
        build_insert_ctls(t);
        t->parti_rows = &t->record_num;
      }
    } else if (!open_temp_instance(t, s, regs)) {
      regs.undo();
      return nullptr;
    }
    char *hash_key = get_field_str(s, "CACHE_HASH_KEY");
    for (int i = 0; i < t->parti_key_num; i++) t->fields[t->parti_keys[i]].is_key = true;
    for (int i = 0; i < t->subparti_key_num; i++) t->fields[t->subparti_keys[i]].is_key = true;
    if (t->zls_pid != 0 && t->zls_col_no >= 0 && t->zls_col_no < t->field_num) t->fields[t->zls_col_no].is_key = true;
    if (t->temp_type == 0 && t->lob_num > 0) load_lob_stores(t);
    open_table_indexes(t, t->obj_id);
    load_constraints(t, t->obj_id);
    if (t->table_type == TAB_HEAP) t->record_num = get_table_row_num(t, false, false);
    compute_field_repeat(t);
    if (t->temp_type == 0 && t->modi_flags != 0) build_modify_key(t, false);
    tl_init_row_cache(t);
    if (has_text(hash_key)) {
      t->hash_keys = resolve_keys(t, hash_key, t->hash_key_num);
      if (t->hash_key_num > 0) build_tab_hash_cache(t);
    }
    if (t->temp_type == 0) {
      t->triggers = load_table_triggers(t);
      t->policies = load_obj_vpd_policies(t->mem, t->db_id, t->obj_id);
      publish(t, regs);
    } else if (t->temp_type == 2) {
      register_temp_desc(t);
    }
    return t;
  } catch (...) {
    regs.undo();
    throw;
  }
}

// Contract: builds an index-organised table from the cursor's current
// SYS_TABLES row (the cursor stays its caller's). Its rows live in the
// iotlets of its primary index, so it has no heap store; its partitioning
// is the primary index's; it is never temporary and its large-object
// columns have no stores here (CREATE TABLE refuses them). Null when the
// columns cannot be loaded or its indexes do not open as exactly one valid
// index; an error passes out after every registration is undone and the
// record freed.
Table *open_iot_table(CScan *s) {
  LoadRegs regs;
  Table *t = tl_new_table(regs, TAB_IOT);
  try {
    read_header(t, s);
    t->temp_type = 0;
    t->hotspot_num = 1;
    t->parti_type = PARTI_NONE;
    t->parti_num = 1;
    t->subparti_type = PARTI_NONE;
    t->subparti_num = 1;
    if (!load_table_fields(t, t->field_num)) {
      regs.undo();
      return nullptr;
    }
    tl_read_zls(t, s);
    register_opening(t, regs);
    // No index row at all: CREATE TABLE opens the new table to make its
    // organising index, in the transaction that wrote both rows; it opens
    // without rows or partitions and gets the index from create_index.
    const int idx = open_table_indexes(t, t->obj_id);
    if (idx != 0 && (idx != 1 || t->primary == nullptr)) {
      regs.undo();
      return nullptr;
    }
    const Index *x = t->primary;
    if (x != nullptr) tab_take_index_partis(t, x);
    if (t->parti_type != PARTI_NONE)
      t->parti_rows = static_cast<int64_t *>(
          mc_alloc0(t->mem, sizeof(int64_t) * static_cast<size_t>(t->parti_num * t->subparti_num)));
    else
      t->parti_rows = &t->record_num;
    t->triggers = load_table_triggers(t);
    load_constraints(t, t->obj_id);
    t->record_num = x != nullptr ? get_table_row_num(t, false, true) : 0;
    compute_field_repeat(t);
    for (int i = 0; i < t->parti_key_num; i++) t->fields[t->parti_keys[i]].is_key = true;
    for (int i = 0; i < t->subparti_key_num; i++) t->fields[t->subparti_keys[i]].is_key = true;
    tl_init_row_cache(t);
    publish(t, regs);
    return t;
  } catch (...) {
    regs.undo();
    throw;
  }
}

}  // namespace

// Contract: a table whose column default is being planned by this thread
// (its default names the table itself, directly or through other tables'
// defaults) raises 407 with the text of that default. Then: finds the
// SYS_TABLES row by name and schema. No row: null. A
// row of another table id: trace "table %s not exist oid=%d,nid=%d" (TABLE)
// and error 191. Not online: null. A heap table loads here (with automatic
// partitions under the automatic partition lock, shared), an
// index-organised one with its primary index (open_iot_table); any other
// kind: null. The encryptor id and
// storage zone of the row are set on the loaded record.
Table *disk_open_table(int db, int schema_id, int table_id, const char *name) {
  refuse_default_cycle(db, table_id);
  ZPVar n = cata_str_key(name), sch = cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, tl_systab("SYS_TABLES"), "TABLE_NAME", &n, false));
  s->add_key("SCHEMA_ID", &sch);
  if (!s->begin() || !s->next()) return nullptr;
  int32_t kind = get_field_i4(s.get(), "TABLE_TYPE");
  bool online = get_field_bool(s.get(), "ONLINE");
  int32_t auto_parti = get_field_i4(s.get(), "AUTO_PARTI_TYPE");
  int32_t id = get_field_i4(s.get(), "TABLE_ID");
  if (id != table_id) {
    reg_sys_trace("TABLE", "table %s not exist oid=%d,nid=%d", name, table_id, id);
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  }
  if (!online) return nullptr;
  int32_t encry = get_field_i4(s.get(), "ENCRY_ID");
  int32_t zone = get_field_i4(s.get(), "STO_ZONE");
  Table *t = nullptr;
  if (kind == TAB_HEAP) {
    if (auto_parti == 0) {
      t = open_heap_table(s.get());
    } else {
      uint64_t lock_id = auto_parti_lock_id(db, table_id);
      glock(lock_id, LOCK_S, -1);
      struct Unlock {
        uint64_t id;
        ~Unlock() { gunlock(id, LOCK_S); }
      } unlock{lock_id};
      CScanHold again(cscan_new(curr_mem(), db, tl_systab("SYS_TABLES"), "TABLE_NAME", &n, false));
      again->add_key("SCHEMA_ID", &sch);
      if (!again->begin() || !again->next()) return nullptr;
      t = open_heap_table(again.get());
    }
  } else if (kind == TAB_IOT) {
    t = open_iot_table(s.get());
  } else {
    return nullptr;
  }
  if (t != nullptr) {
    t->encry_id = encry;
    t->sto_zone = zone;
  }
  return t;
}

void tab_take_index_partis(Table *t, const Index *x) {
  t->parti_type = x->parti_type;
  t->parti_num = x->parti_num > 0 ? x->parti_num : 1;
  t->parti_key_num = x->parti_key_num;
  t->parti_keys = x->parti_keys;
  t->parti_names = x->parti_names;
  t->parti_vals = x->parti_vals;
  t->subparti_type = x->subparti_type;
  t->subparti_num = x->subparti_num > 0 ? x->subparti_num : 1;
  t->subparti_key_num = x->subparti_key_num;
  t->subparti_keys = x->subparti_keys;
  t->subparti_names = x->subparti_names;
  t->subparti_vals = x->subparti_vals;
}
