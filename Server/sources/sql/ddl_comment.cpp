// COMMENT ON. See ddl_comment.h.
#include "sql/ddl_comment.h"

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/gram_ddl.h"
#include "sql/ddl_bracket.h"
#include "storage/datafile.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

constexpr int kCmtActAlter = 26;
constexpr int kCmtNameLimit = 128;
constexpr int kCmtSysDb = 1;
constexpr int kCmtErrNoObject = 438;   // "对象%s不存在"
constexpr int kCmtErrNoTable = 515;    // "未指定表名"

// Where the comment of each supported object kind lives. by_schema: the
// look-up adds SCHEMA_ID and the privilege check names the row's object id
// and owner; otherwise the check is database-wide.
struct CmtTarget {
  int kind;
  const char *table;
  const char *name_col;
  const char *id_col;  // null: a database-wide privilege check
  bool by_schema;
};

constexpr CmtTarget kCmtTargets[] = {
    {1, "SYS_DATABASES", "DB_NAME", nullptr, false},
    {4, "SYS_SCHEMAS", "SCHEMA_NAME", "SCHEMA_ID", false},
    {5, "SYS_TABLES", "TABLE_NAME", "TABLE_ID", true},
    {7, "SYS_PROCEDURES", "PROC_NAME", "PROC_ID", true},
    {8, "SYS_SEQUENCES", "SEQ_NAME", "SEQ_ID", true},
    {9, "SYS_VIEWS", "VIEW_NAME", "VIEW_ID", true},
    {11, "SYS_TRIGGERS", "TRIG_NAME", "TRIG_ID", true},
    {14, "SYS_SNAPSHOTS", "SNAPSHOT_NAME", "SNAPSHOT_ID", true},
    {18, "SYS_PACKAGES", "PACK_NAME", "PACK_ID", true},
    {19, "SYS_TYPES", "TYPE_NAME", "TYPE_ID", true},
    {22, "SYS_JOBS", "JOB_NAME", nullptr, false},
};

const CmtTarget *cmt_target(int kind) {
  for (const CmtTarget &t : kCmtTargets)
    if (t.kind == kind) return &t;
  return nullptr;
}

Table *cmt_sys_table(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

void cmt_check_lengths(const char *a, const char *b, const char *c) {
  auto len = [](const char *s) { return s ? static_cast<int>(std::strlen(s)) : 0; };
  // The count is one more than the number of lengths given.
  check_ident_length_func(4, kCmtNameLimit, len(a), len(b), len(c));
}

void cmt_check_auth(int obj_id, int schema_id, int owner, int kind) {
  Thd *thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, obj_id, schema_id, owner, static_cast<int8_t>(kind), kCmtActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// Writes COMMENTS of the cursor's current row: a non-empty text converted
// to UTF-8, else NULL; every other column keeps its value.
void cmt_write(CScan *s, Table *t, const char *text) {
  Record *rec = make_record(curr_mem(), t->field_num);
  if (text != nullptr && text[0] != 0)
    set_field_dbstr(rec, t, "COMMENTS", text);
  else
    set_field_str(rec, t, "COMMENTS", nullptr);
  int n = cata_col_no(t, "COMMENTS");
  // The cursor takes the old row's values into the unassigned cells; only
  // the comment cell is ours to free.
  ZPVar own = n >= 0 ? rec->cols[n] : ZPVar{};
  try {
    s->update(rec);
  } catch (...) {
    var_free(&own);
    mc_free(rec);
    throw;
  }
  var_free(&own);
  mc_free(rec);
}

// Contract: COMMENT ON COLUMN [[schema.]table.]column. One to three parts
// (a fourth: 279 with the first part), each under 128 bytes (305); no table
// part gives 515; only a table (object kind 5) takes column comments, a
// view or anything else gives 191; alter privilege on the table (168);
// the column must exist (220).
void cmt_column(char *name, const char *text) {
  char *parts[4] = {};
  int n = 0;
  for (char *p = name; p != nullptr && n < 4;) {
    parts[n++] = p;
    char *dot = std::strchr(p, '.');
    if (dot == nullptr) break;
    *dot = 0;
    p = dot + 1;
  }
  if (n == 4) zp_raise(ZP_ERROR, OBJ_NAME_ERR, parts[0]);
  const char *schema = n == 3 ? parts[0] : nullptr;
  const char *table = n >= 2 ? parts[n - 2] : nullptr;
  const char *column = parts[n - 1];
  cmt_check_lengths(schema, table, column);
  if (table == nullptr) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kCmtErrNoTable));
  Thd *thd = curr_thd();
  int db = thd->db_id;
  int schema_id = schema ? get_schema_id(db, schema) : thd->schema_id;
  ObjInfo info = get_obj_info(db, schema_id, table);
  if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, table);
  cmt_check_auth(info.obj_id, schema_id, info.owner_id, OBJ_TABLE);
  Table *t = cmt_sys_table("SYS_COLUMNS");
  ZPVar id = cata_int_key(info.obj_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "TABLE_ID", &id, true));
  ZPVar col = cata_str_key(column);
  s->add_key("COL_NAME", &col);
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, column);
  cmt_write(s.get(), t, text);
}

// Contract: the steps of every kind but COLUMN, in this order: split at the
// first '.' (a further '.' gives 279 with the schema part), both parts
// under 128 bytes (305), an unsupported kind 245; DATABASE, SCHEMA and JOB
// take no schema part (279 with the whole name); DATABASE only from the
// system database (188) and of an existing database (181), checked before
// the look-up, as JOB's privilege is; no row gives 438 with the object
// part; kinds with an object id check the alter privilege on the row's id
// and owner (168); then COMMENTS is written.
void cmt_object(int kind, const char *whole, char *name, const char *text) {
  char *schema = nullptr;
  char *object = name;
  if (char *dot = std::strchr(name, '.'); dot != nullptr) {
    *dot = 0;
    schema = name;
    object = dot + 1;
    if (std::strchr(object, '.') != nullptr) zp_raise(ZP_ERROR, OBJ_NAME_ERR, schema);
  }
  cmt_check_lengths(schema, object, nullptr);
  const CmtTarget *tg = cmt_target(kind);
  if (tg == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (!tg->by_schema && schema != nullptr) zp_raise(ZP_ERROR, OBJ_NAME_ERR, whole);

  Thd *thd = curr_thd();
  int db = thd->db_id;
  int look_db = db;
  int schema_id = 0;
  if (kind == 1) {
    if (db != kCmtSysDb) zp_raise(ZP_ERROR, ERR_NEED_SYS_DB);
    DBInfo dbi{};
    if (!get_db_info(object, dbi) || dbi.db_id <= 0) zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, object);
    cmt_check_auth(0, 0, 0, kind);
    look_db = -1;
  } else if (kind == 22) {
    cmt_check_auth(0, 0, 0, kind);
  } else if (tg->by_schema) {
    // An unknown schema gives 0, whose look-up finds no row: 438 below.
    schema_id = schema ? get_schema_id(db, schema) : thd->schema_id;
  }

  Table *t = cmt_sys_table(tg->table);
  ZPVar key = cata_str_key(object);
  CScanHold s(cscan_new(curr_mem(), look_db, t, tg->name_col, &key, true));
  ZPVar sk = cata_int_key(schema_id);
  if (tg->by_schema) s->add_key("SCHEMA_ID", &sk);
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kCmtErrNoObject), object);
  if (tg->id_col != nullptr)
    cmt_check_auth(get_field_i4(s.get(), tg->id_col), schema_id, get_field_i4(s.get(), "USER_ID"), kind);
  cmt_write(s.get(), t, text);
}

}  // namespace

void ddl_comment(CommentStmt *stmt) {
  run_in_ddl_bracket([&] {
    // The statement's name stays whole (messages show it); the split works
    // on a copy.
    const char *whole = stmt->object ? stmt->object : "";
    char *name = mc_strdup(curr_mem(), whole);
    if (stmt->object_kind == OBJ_COLUMN)
      cmt_column(name, stmt->comment);
    else
      cmt_object(stmt->object_kind, whole, name, stmt->comment);
    crash_point(CP_DDL_CATALOG);
  });
}
