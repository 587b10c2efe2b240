// CREATE, ALTER and DROP DOMAIN; see ddl_domain.h.
#include "sql/ddl_domain.h"
#include "sql/ddl_names.h"
#include "sql/ddl_row_walk.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/col_default.h"
#include "catalog/cons.h"
#include "catalog/cons_check.h"
#include "catalog/cons_load.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/domain.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rows.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "executor/expr_build.h"
#include "executor/iotscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/parse_expr.h"
#include "storage/datafile.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "types/type_table.h"
#include "parser/gram.hpp"

namespace ddl_domain_impl {

// Carries out CREATE, ALTER and DROP DOMAIN as changes to one SYS_DOMAINS row and to the tables
// whose columns use the domain. The entry points at the end run a worker inside the DDL bracket
// and log the command once it has returned. Creation fills a new record, with apply_items adding
// the constraint items; alteration edits a copy of the stored row and writes it back through the
// same scan. Both test expressions with check_domain_def_val and check_domain_chk_cons, which turn
// ordinary analysis errors into false. Alteration and removal also pass through
// recheck_and_close_tables, since cached tables would otherwise keep the old domain.
constexpr int kObjDomain = 29;
constexpr int kAuditDomain = 30;
constexpr int kActCreate = 10, kActAlter = 26, kActDrop = 32;
constexpr auto kErrNullConflict = static_cast<ZPErrNo>(1014);
constexpr auto kErrBadDefault = static_cast<ZPErrNo>(1015);
constexpr auto kErrBadCheck = static_cast<ZPErrNo>(1016);
constexpr auto kErrHasDefault = static_cast<ZPErrNo>(1017);
constexpr auto kErrNoCons = static_cast<ZPErrNo>(1021);
constexpr auto kErrInUse = static_cast<ZPErrNo>(1022);
constexpr auto kErrNoDomain = static_cast<ZPErrNo>(1023);
constexpr auto kErrCheckFailed = static_cast<ZPErrNo>(366);


// An analysis error turned into a false result leaves no trace on the thread.
void clear_thd_error() {
  Thd *thd = curr_thd();
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_msg[0] = 0;
}

// Raises instead of returning null, so callers use the result unchecked. The definition is fetched
// under database 0, while the scans over it are given the database whose rows they want.
Table *domains_table() {
  Table *t = get_sys_table(0, "SYS_DOMAINS");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_DOMAINS");
  return t;
}

// 364 when a domain of the database takes the name: the same name (letter
// case aside) in the target schema, or on either side a global domain.
void check_name_free(const DdlTarget &tg, bool global, const char *written) {
  // No key is passed, so the scan reads the domains one by one: names are compared without regard
  // to case. Two local domains D in schemas 5 and 7 can coexist, but a global D in schema 5 blocks
  // a new d in schema 7.
  CScanHold s(cscan_new(curr_mem(), tg.db, domains_table(), nullptr, nullptr, false));
  if (!s->begin()) return;
  while (s->next()) {
    char *n = get_field_str(s.get(), "DOMAIN_NAME");
    if (n == nullptr || strcasecmp(n, tg.name.c_str()) != 0) continue;
    if (global || get_field_bool(s.get(), "IS_GLOBAL") || get_field_i4(s.get(), "SCHEMA_ID") == tg.schema)
      zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, "DOMAIN", written);
  }
}

// The CHECK text stored for the domain names the tested value "VALUE"; a
// column's copy names the column instead.
std::string column_check_text(const char *check, const char *col) {
  std::string text = check;
  // Leaves spare room for the quoted form, 9 characters for a two-letter name; the assignment
  // below then cuts the string to the text std_name returns, so that quoted.size() is its real
  // length.
  std::string quoted(3 * std::strlen(col) + 3, '\0');
  quoted = std_name(col, quoted.data());
  const std::string value = "\"VALUE\"";
  // The search resumes behind the inserted name. A column itself called VALUE would otherwise be
  // found again in its own replacement and the loop would not end.
  for (size_t p = text.find(value); p != std::string::npos; p = text.find(value, p + quoted.size()))
    text.replace(p, value.size(), quoted);
  return text;
}

// One column defined on a domain: its table and number.
struct DomainColumn {
  int table_id;
  // Used as an index into the table's fields, so it counts from 0.
  int col_no;
};

// Collects the columns in a vector, so the scan has ended before a caller locks tables or changes
// column rows. A table is listed once for each of its columns on the domain. The list is empty
// when SYS_COLUMNS is unavailable or the scan finds nothing to start on.
std::vector<DomainColumn> domain_columns(int db, int domain_id) {
  std::vector<DomainColumn> out;
  Table *cols = get_sys_table(0, "SYS_COLUMNS");
  if (cols == nullptr) return out;
  ZPVar k = cata_int_key(domain_id);
  CScanHold s(cscan_new(curr_mem(), db, cols, nullptr, nullptr, false));
  s->add_key("DOMAIN_ID", &k);
  if (!s->begin()) return out;
  while (s->next()) {
    // Deleted columns can still have a row here; they hold no values to check and must not count
    // as users of the domain.
    if (get_field_bool(s.get(), "DELETED")) continue;
    out.push_back({get_field_i4(s.get(), "TABLE_ID"), get_field_i4(s.get(), "COL_NO")});
  }
  return out;
}

// Contract: every table with a column on the domain is locked exclusive
// (no time-out) and evicted from the cache, so that its next opening takes
// the domain as it is now. When not_null or check is given, the table's
// stored rows must satisfy the new rule first: a NULL in such a column
// raises 134 with the column's name, a row whose column fails the
// condition 366.
void recheck_and_close_tables(int db, int domain_id, bool not_null, const char *check) {
  const std::vector<DomainColumn> cols = domain_columns(db, domain_id);
  // Tables already handled. With columns (7,1), (7,3) and (9,0), table 7 is opened once and
  // checked for columns 1 and 3 together, then table 9 for column 0.
  std::vector<int> done;
  for (const DomainColumn &dc : cols) {
    bool seen = false;
    for (int id : done) seen = seen || id == dc.table_id;
    if (seen) continue;
    done.push_back(dc.table_id);
    Table *t = open_table(db, dc.table_id, LOCK_X);
    if (t == nullptr) continue;
    try {
      std::vector<int> mine;
      // The numbers come from the catalog, so they are tested against the opened table before they
      // index its fields.
      for (const DomainColumn &o : cols)
        if (o.table_id == dc.table_id && o.col_no >= 0 && o.col_no < t->field_num && !t->fields[o.col_no].deleted)
          mine.push_back(o.col_no);
      // Without a new rule no row is read; the table is only locked and closed.
      if (!mine.empty() && (not_null || check != nullptr)) {
        std::vector<Constraint *> rules;
        try {
          // Each column needs its own constraint because the condition text names the column. They
          // are built once here and applied to every row below.
          if (check != nullptr)
            for (int c : mine) {
              std::string text = column_check_text(check, t->fields[c].name);
              Constraint *k = make_check_val(t, text.c_str());
              if (k != nullptr) rules.push_back(k);
            }
          // One pass serves both rules, and NULLs are looked for first: a row that breaks both
          // reports 134 and not 366.
          ddl_each_row(t, mine, [&](Record *rec) {
            if (not_null)
              for (int c : mine)
                if (var_is_null(&rec->cols[c])) zp_raise(ZP_ERROR, ERR_NULL_VAL, t->fields[c].name);
            for (Constraint *k : rules)
              if (!check_val(k, t, rec, nullptr, 'i')) zp_raise(ZP_ERROR, kErrCheckFailed);
          });
        } catch (...) {
          // Frees the rules on any exception, then passes it on to the outer handler, which closes
          // the table. Both handlers are needed because the rules exist only inside this block.
          for (Constraint *k : rules) free_constraint(k);
          throw;
        }
        for (Constraint *k : rules) free_constraint(k);
      }
    } catch (...) {
      close_table(t, 1);
      throw;
    }
    close_table(t, 1);
  }
}

// The domain of the name as written (its schema, or the current one, then
// the global domains); 1023 when there is none.
Domain find_domain(int db, const char *written) {
  Domain d = get_domain(db, written, true);
  if (d.domain_id <= 0) zp_raise(ZP_ERROR, kErrNoDomain, written != nullptr ? written : "");
  return d;
}

// A record of the SYS_DOMAINS row under s, whole, for update.
Record *row_copy(CScan *s, Table *t) {
  Record *rec = make_record(curr_mem(), t->field_num);
  init_record(rec, s);
  return rec;
}

// Sets column name of rec to NULL for the update (an assigned NULL).
void set_null(Record *rec, Table *t, const char *name) {
  for (int i = 0; i < t->field_num; i++) {
    if (std::strcmp(t->fields[i].name, name) != 0) continue;
    ZPVar &v = rec->cols[i];
    // Zeroing the value first drops what the copied row held there, so that only the flag
    // describes the column. A name that matches no field leaves the record unchanged.
    v = ZPVar{};
    v.flags2 = 0x02;
    return;
  }
}

// Resolves the base type by the name stored in the row. A missing name and an unknown one raise
// the same error, so the result is never null.
TType *base_type_of(CScan *s) {
  char *type_name = get_field_str(s, "TYPE_NAME");
  TType *type = type_name != nullptr ? get_type(type_name) : nullptr;
  if (type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, type_name != nullptr ? type_name : "");
  return type;
}

// The constraint items of CREATE DOMAIN, walked in order (921, 1014, 1015,
// 1016); fills the row's NOTNULL, DEF_VAL, CONS_NAME and CHECK_VAL.
void apply_items(int db, CreateDomainStmt *stmt, TType *type, int length_word, Record *r, Table *t) {
  // The flags make the checks independent of the order of the items: each kind may appear once,
  // and NULL excludes NOT NULL. For NOT NULL followed by NULL, the second item raises 1014 with
  // "NULL" named first, as the later of the two.
  bool seen_null = false, seen_not_null = false, seen_default = false, seen_check = false;
  foreach_cell(c, stmt->constraints) {
    auto *item = static_cast<ConstraintDef *>(lfirst(c));
    switch (item->contype) {
      case CONSTR_NULL:
        if (seen_null) zp_raise(ZP_ERROR, ERR_CONS_DUP_DEF, "NULL");
        if (seen_not_null) zp_raise(ZP_ERROR, kErrNullConflict, "NULL", "NOT NULL");
        // Nothing is written for NULL: create_domain has already set NOTNULL to 0, and the flag
        // serves only the duplicate and conflict checks.
        seen_null = true;
        break;
      case CONSTR_NOTNULL:
        if (seen_not_null) zp_raise(ZP_ERROR, ERR_CONS_DUP_DEF, "NOT NULL");
        if (seen_null) zp_raise(ZP_ERROR, kErrNullConflict, "NOT NULL", "NULL");
        seen_not_null = true;
        set_field_bool(r, t, "NOTNULL", 1);
        break;
      case CONSTR_DEFAULT:
        if (seen_default) zp_raise(ZP_ERROR, ERR_CONS_DUP_DEF, "DEFAULT");
        seen_default = true;
        if (item->expr != nullptr) {
          // The text is printed before the check hands the tree to the analyser, so what gets
          // stored is the expression as the grammar built it.
          char *text = strof(item->expr);
          if (!check_domain_def_val(type, length_word, item->expr)) zp_raise(ZP_ERROR, kErrBadDefault);
          set_field_str(r, t, "DEF_VAL", text);
        }
        break;
      case CONSTR_CHECK: {
        if (seen_check) zp_raise(ZP_ERROR, ERR_CONS_DUP_DEF, "CHECK_VAL");
        seen_check = true;
        char *text = strof(item->expr);
        if (!check_domain_chk_cons(db, type, item->expr)) zp_raise(ZP_ERROR, kErrBadCheck);
        // An unnamed condition is stored as CHK_VAL, which is then the name DROP CONSTRAINT has to
        // give.
        set_field_str(r, t, "CONS_NAME", item->name != nullptr ? item->name : "CHK_VAL");
        set_field_str(r, t, "CHECK_VAL", text);
        break;
      }
      default: break;
    }
  }
}

void create_domain(CreateDomainStmt *stmt) {
  Thd *thd = curr_thd();
  DdlTarget tg = ddl_target(thd, stmt->domain);
  ddl_audit(kAuditDomain, tg.db, 0, tg.schema, 0, stmt->domain, kObjDomain, kActCreate);
  // Taken before the name check and not released here, so two sessions cannot both find a name
  // free and then insert it. A lock on one schema would not do, as global names count across the
  // whole database.
  glock(db_open_lock_id(tg.db), LOCK_X, -1);
  if (!sys_check_auth(tg.db, thd->user_id, 0, tg.schema, 0, kObjDomain, kActCreate)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  // A domain made in another user's schema belongs to that schema's owner. User 5 creating in
  // schema 8, owned by 3, gives owner 3; if no owner is found, the owner is 5.
  if (tg.schema != thd->user_id) {
    const int o = get_schema_owner(tg.db, tg.schema);
    tg.owner = o > 0 ? o : thd->user_id;
  } else {
    tg.owner = thd->user_id;
  }
  check_name_free(tg, stmt->global != 0, stmt->domain);
  const int id = alloc_oid(tg.db);
  // ALTER and DROP lock the same key, so they wait on this id until the creation is over.
  glock(depend_lock_key(tg.db, id), LOCK_X, -1);
  auto *tn = reinterpret_cast<Typenam *>(stmt->type);
  const char *type_name = tn != nullptr && tn->name != nullptr ? tn->name : "";
  TType *type = get_type(type_name);
  if (type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, type_name);
  Domain none{};
  const DType dt = parse_typenam(tg.db, tn, none);
  // The modifier from the analysed type wins, and the grammar's own value is the fallback. The
  // same number is used to test the default and is stored as PRECI_SCALE, where ALTER reads it
  // back.
  const int length_word = dt.type != nullptr ? dt.modifier : tn->type_mod;
  Table *t = domains_table();
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", tg.db);
  set_field_i4(r, t, "DOMAIN_ID", id);
  set_field_i4(r, t, "SCHEMA_ID", tg.schema);
  set_field_i4(r, t, "USER_ID", tg.owner);
  set_field_str(r, t, "DOMAIN_NAME", tg.name.c_str());
  set_field_str(r, t, "TYPE_NAME", type_name);
  set_field_i4(r, t, "PRECI_SCALE", length_word);
  set_field_bool(r, t, "VARYING", tn->varying != 0 ? 1 : 0);
  set_field_bool(r, t, "NOTNULL", 0);
  apply_items(tg.db, stmt, type, length_word, r, t);
  if (stmt->comment != nullptr) set_field_str(r, t, "COMMENTS", stmt->comment);
  set_field_bool(r, t, "IS_GLOBAL", stmt->global != 0 ? 1 : 0);
  set_field_bool(r, t, "IS_SYS", 0);
  insert_table_row(t, r, 0);
  // Enters the domain in the object registry under its new id; drop_domain takes the entry out
  // again with delete_obj_info.
  reg_obj_info(tg.db, tg.owner, tg.schema, id, tg.name.c_str(), kObjDomain, false);
}

void alter_domain(AlterDomainStmt *stmt) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const char *written = stmt->domain != nullptr ? stmt->domain : "";
  ddl_audit(kAuditDomain, db, 0, thd->schema_id, 0, written, kObjDomain, kActAlter);
  // The lookup has to come before the lock, because the lock key is built from the domain's id.
  const Domain d = find_domain(db, written);
  if (!sys_check_auth(db, thd->user_id, 0, d.schema_id, 0, kObjDomain, kActAlter)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  glock(depend_lock_key(db, d.domain_id), LOCK_X, -1);
  close_depend_objs(db, kObjDomain, d.domain_id, -1, true, true);
  ddl_notify(db, d.domain_id, kActAlter, 0, nullptr);
  Table *t = domains_table();
  ZPVar k = cata_int_key(d.domain_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "DOMAIN_ID", &k, true));
  // The row is read anew under the lock. A domain dropped while this session waited is no longer
  // found and gives 1023.
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, kErrNoDomain, written);
  TType *type = base_type_of(s.get());
  const int length_word = get_field_i4(s.get(), "PRECI_SCALE");
  // Changes go into the copy, while s still shows the stored values that the cases below compare
  // with.
  Record *r = row_copy(s.get(), t);
  bool new_not_null = false;
  const char *new_check = nullptr;
  switch (stmt->alter_kind) {
    case ALTDOM_SET_DEFAULT: {
      // An existing default is not replaced: it has to be dropped first, otherwise 1017.
      if (!cata_test_null(s.get(), "DEF_VAL")) zp_raise(ZP_ERROR, kErrHasDefault, written);
      char *text = stmt->default_expr != nullptr ? strof(stmt->default_expr) : nullptr;
      if (text == nullptr || !check_domain_def_val(type, length_word, stmt->default_expr))
        zp_raise(ZP_ERROR, kErrBadDefault);
      set_field_str(r, t, "DEF_VAL", text);
      break;
    }
    case ALTDOM_DROP_DEFAULT:
      if (cata_test_null(s.get(), "DEF_VAL")) zp_raise(ZP_ERROR, kErrBadDefault);
      set_null(r, t, "DEF_VAL");
      break;
    case ALTDOM_SET_NOT_NULL:
      set_field_bool(r, t, "NOTNULL", 1);
      // Stored rows need checking only when the domain goes from nullable to NOT NULL. If it was
      // NOT NULL before, this stays false and no row is read.
      new_not_null = !get_field_bool(s.get(), "NOTNULL");
      break;
    case ALTDOM_SET_NULL: set_field_bool(r, t, "NOTNULL", 0); break;
    case ALTDOM_ADD_CHECK: {
      ConstraintDef *item = stmt->check;
      Node *cond = item != nullptr ? item->expr : nullptr;
      char *text = cond != nullptr ? strof(cond) : nullptr;
      if (text == nullptr || !check_domain_chk_cons(db, type, cond)) zp_raise(ZP_ERROR, kErrBadCheck);
      set_field_str(r, t, "CONS_NAME", item->name != nullptr ? item->name : "CHK_VAL");
      set_field_str(r, t, "CHECK_VAL", text);
      new_check = text;
      break;
    }
    case ALTDOM_DROP_CONSTRAINT: {
      char *cons = get_field_str(s.get(), "CONS_NAME");
      const char *given = stmt->constraint != nullptr ? stmt->constraint : "";
      // A domain without a condition fails here in the same way as one whose condition has another
      // name. Name and text are then cleared together.
      if (cons == nullptr || strcasecmp(cons, given) != 0) zp_raise(ZP_ERROR, kErrNoCons, written, given);
      set_null(r, t, "CONS_NAME");
      set_null(r, t, "CHECK_VAL");
      break;
    }
    case ALTDOM_OWNER: {
      const char *user = stmt->new_owner != nullptr ? stmt->new_owner : "";
      const int uid = get_user_id(db, user);
      if (uid <= 0) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, user);
      set_field_i4(r, t, "USER_ID", uid);
      set_field_i4(r, t, "SCHEMA_ID", uid);
      break;
    }
    default: return;
  }
  // The row is written before the tables are evicted, so that their next opening finds the new
  // definition. Should a stored value break the new rule, the error leaves through the bracket,
  // which has to take this update back.
  s->update(r);
  // Stored values are held to a rule the domain gains, as ALTER TABLE
  // holds them to a new column rule; every table on the domain reloads.
  recheck_and_close_tables(db, d.domain_id, new_not_null, new_check);
  crash_point(CP_DDL_CATALOG);
}

void drop_domain(DropDomainStmt *stmt) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const char *written = stmt->domain != nullptr ? stmt->domain : "";
  ddl_audit(kAuditDomain, db, 0, thd->schema_id, 0, written, kObjDomain, kActAlter);
  const Domain d = find_domain(db, written);
  if (!sys_check_auth(db, thd->user_id, 0, d.schema_id, 0, kObjDomain, kActDrop)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  // Waits with ddl_timeout, here and in the invalidation below, where alter_domain passes -1.
  glock(depend_lock_key(db, d.domain_id), LOCK_X, ddl_timeout);
  invalidate_depend_objs(db, kObjDomain, d.domain_id, ddl_timeout, true, true, true);
  ddl_notify(db, d.domain_id, kActDrop, 0, nullptr);
  Table *t = domains_table();
  ZPVar k = cata_int_key(d.domain_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "DOMAIN_ID", &k, true));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, kErrNoDomain, written);
  const bool cascade = stmt->behavior == CASCADE;
  // Anything but an explicit CASCADE refuses to drop a domain that still has dependents.
  if (!cascade && check_depend(db, d.domain_id)) zp_raise(ZP_ERROR, kErrInUse, d.name != nullptr ? d.name : written);
  // With CASCADE the columns keep the base type they were stored with and
  // lose the domain's rules.
  recheck_and_close_tables(db, d.domain_id, false, nullptr);
  for (const DomainColumn &dc : domain_columns(db, d.domain_id)) {
    clr_attr_domain_id(db, dc.table_id, dc.col_no);
    // A column's dependency id holds the table id above the low 10 bits and the column number in
    // them: table 5, column 3 gives 5 * 1024 + 3 = 5123. Column numbers must stay below 1024, or
    // they would run into the table id.
    remove_depend(db, static_cast<int>((static_cast<uint32_t>(dc.table_id) << 10) | static_cast<uint32_t>(dc.col_no)));
  }
  s->remove();
  delete_obj_info(db, d.domain_id);
  crash_point(CP_DDL_CATALOG);
}

}  // namespace ddl_domain_impl

// Analyses the default in a query made for default expressions and tries to cast it to the base
// type with its length word. A null argument, a subquery or a failed cast gives false, and the
// caller chooses the error to raise.
bool check_domain_def_val(TType *type, int length_word, Node *expr) {
  if (type == nullptr || expr == nullptr) return false;
  try {
    Query *q = default_expr_query();
    Expr *e = parse_expr(q, expr);
    if (q->sublinks != nullptr) return false;
    return e != nullptr && cast_expr(e, type, length_word) != nullptr;
  } catch (const ZPEx &x) {
    // Only errors up to ZP_ERROR mean a bad expression. Graver ones go on to the caller, so they
    // are not mistaken for a wrong default.
    if (x.level > ZP_ERROR) throw;
    ddl_domain_impl::clear_thd_error();
    return false;
  }
}

// Builds a temporary table in memory with the single column VALUE of the domain's base type, so
// that the ordinary analysis can resolve that name in the condition. The table is never entered in
// the catalog, and its memory belongs to the current context.
bool check_domain_chk_cons(int db, TType *type, Node *condition) {
  if (type == nullptr || condition == nullptr) return false;
  MemCtx *m = curr_mem();
  Thd *thd = curr_thd();
  auto *t = static_cast<Table *>(mc_alloc0(m, sizeof(Table)));
  t->obj_type = 5;
  t->db_id = db;
  t->schema_id = thd->schema_id;
  t->name = mc_strdup(m, "DOMAIN_TMP_TABLE");
  t->field_num = 1;
  t->fields = static_cast<Field *>(mc_alloc0(m, sizeof(Field) * 2));
  t->fields[0].name = mc_strdup(m, "VALUE");
  t->fields[0].type = type;
  t->fields[0].type_name = type->name;
  t->fields[0].scale = -1;
  try {
    Query *q = table_expr_query(t);
    Expr *e = parse_expr(q, condition);
    if (q->sublinks != nullptr) return false;
    // The condition as a whole must be boolean: for a numeric domain VALUE > 0 passes, while VALUE
    // + 1 is valid as an expression but gives false.
    return e != nullptr && e->type != nullptr && e->type->type_id == TID_BOOL;
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    ddl_domain_impl::clear_thd_error();
    return false;
  }
}

void ddl_create_domain(CreateDomainStmt *stmt) {
  run_in_ddl_bracket([&] {
    ddl_domain_impl::create_domain(stmt);
    crash_point(CP_DDL_CATALOG);
  });
  // Reached only when the bracket returns normally; an error raised inside it skips the logging.
  // The ALTER and DROP entry points keep the same order.
  ddl_log_command();
}

void ddl_alter_domain(AlterDomainStmt *stmt) {
  run_in_ddl_bracket([&] { ddl_domain_impl::alter_domain(stmt); });
  ddl_log_command();
}

void ddl_drop_domain(DropDomainStmt *stmt) {
  run_in_ddl_bracket([&] { ddl_domain_impl::drop_domain(stmt); });
  ddl_log_command();
}
