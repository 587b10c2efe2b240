// DDL text from the catalog: CREATE TABLE and CREATE INDEX statements
// rebuilt from the open table and its catalog rows, and the GET_DDL
// built-in routines.
#include "sql/ddl_text.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "security/auths.h"
#include "txn/lock.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

// Name parts and whole names of the GET_DDL arguments.
constexpr int kPartLimit = 128;
constexpr int kNameLimit = 392;
constexpr int kErrNoObject = 438;  // "对象%s不存在"

// A NUL-terminated copy of n bytes of s in the current context.
char *dup_n(const char *s, size_t n) {
  char *c = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(c, s, n);
  c[n] = 0;
  return c;
}

Table *sys_tab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

// A catalog cursor over the rows of systab whose key column equals id, in
// database db.
CScan *rows_of(int db, const char *systab, const char *key, int id) {
  ZPVar k = cata_int_key(id);
  return cscan_new(curr_mem(), db, sys_tab(systab), key, &k, false);
}

void add(XString &out, const char *s) { out += s; }

void add_int(XString &out, long long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lld", v);
  out += buf;
}

// Appends text between two copies of quote with every quote inside it
// doubled.
void add_quoted_with(XString &out, const char *text, char quote) {
  char buf[256];
  int n = 0;
  buf[n++] = quote;
  for (const char *p = text != nullptr ? text : ""; *p != 0; p++) {
    if (n >= static_cast<int>(sizeof buf) - 3) {
      buf[n] = 0;
      out += buf;
      n = 0;
    }
    buf[n++] = *p;
    if (*p == quote) buf[n++] = quote;
  }
  buf[n++] = quote;
  buf[n] = 0;
  out += buf;
}

// A name between double quotes. The lexer keeps the dot of a quoted name as
// byte 1 (so that the name is not split there); the text shows the '.', which
// the quotes keep part of the name when the text is run again.
void add_name(XString &out, const char *name) {
  add_quoted_with(out, cata_name_shown(curr_mem(), name), '"');
}

// A stored clause text (key lists, CHECK conditions): the byte 1 of a dot
// inside a double-quoted name becomes the '.' again; string literals and
// everything outside quotes stay as stored.
void add_clause(XString &out, const char *text) {
  if (std::strchr(text, NAME_DOT) == nullptr) {
    add(out, text);
    return;
  }
  std::string shown(text);
  cata_text_to_user(shown.data(), shown.size());
  add(out, shown.c_str());
}

// Contract: a comment (UTF-8) as a string literal between single quotes: a
// multi-byte character (the UTF-8 set's multi-byte test, never reading past
// the text's end) is copied whole, a single-byte '\'' is written twice,
// every other byte as it is.
void add_comment(XString &out, const char *text) {
  const CharSet *cs = &zp_charset_utf8_general_ci;
  const size_t len = std::strlen(text);
  const char *end = text + len;
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), 2 * len + 3));
  char *w = buf;
  *w++ = '\'';
  for (const char *p = text; p < end;) {
    const char *lim = end - p > 4 ? p + 4 : end;
    const unsigned mb = cs->charset_ops->ismbchar(cs, p, lim);
    if (mb > 1) {
      std::memcpy(w, p, mb);
      w += mb;
      p += mb;
      continue;
    }
    if (*p == '\'') *w++ = '\'';
    *w++ = *p++;
  }
  *w++ = '\'';
  *w = 0;
  out += buf;
  mc_free(buf);
}

// The halves of a scale word: hi the upper 16 bits as a signed number, lo
// the lower 16 bits.
int hi_of(int32_t scale) { return static_cast<int16_t>(static_cast<uint32_t>(scale) >> 16); }
int lo_of(int32_t scale) { return static_cast<int>(static_cast<uint32_t>(scale) & 0xffff); }

// "(lo)" when hi is 0, else "(hi,lo)"; nothing for the scale word -1.
void add_prec_scale(XString &out, int32_t scale) {
  if (scale == -1) return;
  char buf[32];
  if (hi_of(scale) == 0)
    std::snprintf(buf, sizeof buf, "(%d)", lo_of(scale));
  else
    std::snprintf(buf, sizeof buf, "(%d,%d)", hi_of(scale), lo_of(scale));
  out += buf;
}

void add_paren_int(XString &out, long long v) {
  add(out, "(");
  add_int(out, v);
  add(out, ")");
}

// Contract: the column's type as the type table of the column types says,
// chosen by the id of its type descriptor; the type-name text as stored
// otherwise.
void add_col_type(XString &out, const Field &f) {
  const char *text = f.type_name != nullptr ? f.type_name : "";
  const int id = f.type != nullptr ? f.type->type_id : 0;
  const int32_t scale = f.scale;
  const int hi = hi_of(scale), lo = lo_of(scale);
  const bool ts_form = f.timestamp_t == 'i' || f.timestamp_t == 'u';
  char buf[96];
  switch (id) {
    case TID_NUM:
    case TID_TIME:
    case TID_CHAR:
    case TID_BIN:
    case 67:
      if (f.varying && strncasecmp(text, "var", 3) != 0) add(out, "VAR");
      add(out, text);
      add_prec_scale(out, scale);
      return;
    case TID_TZ:
      add(out, "TIME");
      if (scale >= 0) add_paren_int(out, scale);
      add(out, " WITH TIME ZONE");
      return;
    case TID_DT:
      add(out, ts_form ? "TIMESTAMP" : text);
      if (scale >= 0) add_paren_int(out, scale);
      return;
    case TID_DTZ:
      add(out, ts_form ? "TIMESTAMP" : "DATETIME");
      if (scale >= 0) add_paren_int(out, scale);
      add(out, " WITH TIME ZONE");
      return;
    case TID_Y:
    case TID_MON:
    case TID_D:
    case TID_H:
    case TID_MI:
      add(out, text);
      add_paren_int(out, hi);
      return;
    case TID_Y2M: std::snprintf(buf, sizeof buf, "INTERVAL YEAR(%d) TO MONTH", hi); break;
    case TID_D2H: std::snprintf(buf, sizeof buf, "INTERVAL DAY(%d) TO HOUR", hi); break;
    case TID_D2M: std::snprintf(buf, sizeof buf, "INTERVAL DAY(%d) TO MINUTE", hi); break;
    case TID_H2M: std::snprintf(buf, sizeof buf, "INTERVAL HOUR(%d) TO MINUTE", hi); break;
    case TID_D2S: std::snprintf(buf, sizeof buf, "INTERVAL DAY(%d) TO SECOND(%d)", hi, lo); break;
    case TID_H2S: std::snprintf(buf, sizeof buf, "INTERVAL HOUR(%d) TO SECOND(%d)", hi, lo); break;
    case TID_M2S: std::snprintf(buf, sizeof buf, "INTERVAL MINUTE(%d) TO SECOND(%d)", hi, lo); break;
    case TID_S:
      add(out, text);
      std::snprintf(buf, sizeof buf, "(%d,%d)", hi, lo);
      break;
    case TID_BIT:
    case TID_VARBIT:
      add(out, text);
      if (scale != -1) add_paren_int(out, scale);
      return;
    case TID_ARR_BASE + TID_NUM: {
      add(out, "NUMERIC");
      add_prec_scale(out, scale);
      const char *b = std::strchr(text, '[');
      if (b != nullptr) add(out, b);
      return;
    }
    default: add(out, text); return;
  }
  add(out, buf);
}

// What the SYS_COLUMNS rows give per column number.
struct ColRow {
  char *comment;
  char *def_val;
  int32_t serial_id;
};

// The column comments and default texts of t by column number, from one
// pass over its SYS_COLUMNS rows; rows of other numbers are ignored.
ColRow *read_col_rows(Table *t) {
  const int n = t->field_num > 0 ? t->field_num : 0;
  auto *rows = static_cast<ColRow *>(mc_alloc0(curr_mem(), sizeof(ColRow) * static_cast<size_t>(n + 1)));
  CScanHold s(rows_of(t->db_id, "SYS_COLUMNS", "TABLE_ID", t->obj_id));
  if (s->begin())
    while (s->next()) {
      const int no = get_field_i4(s.get(), "COL_NO");
      if (no < 0 || no >= n) continue;
      rows[no].comment = get_field_str(s.get(), "COMMENTS");
      rows[no].def_val = get_field_str(s.get(), "DEF_VAL");
      rows[no].serial_id = get_field_i4(s.get(), "SERIAL_ID");
    }
  return rows;
}

// The schema name of an object, "" when it has none (written as "").
const char *schema_name_of(int db, int schema_id) {
  const char *s = get_schema_name(db, schema_id);
  return s != nullptr ? s : "";
}

// Contract: the referenced table of a foreign key as the quoted schema
// name, "." and the quoted table name, found by id in t's database without
// a lock; a row whose REF_TABLE_ID is not positive names its table in
// RESERVED2, written as stored. A referenced table that is gone raises 191.
void add_ref_table(XString &out, Table *t, CScan *s) {
  const int ref_id = get_field_i4(s, "REF_TABLE_ID");
  if (ref_id <= 0) {
    const char *n = get_field_str(s, "RESERVED2");
    add(out, n != nullptr ? n : "");
    return;
  }
  Table *ref = open_table(t->db_id, ref_id, LOCK_NONE);
  if (ref == nullptr) {
    char id[16];
    std::snprintf(id, sizeof id, "%d", ref_id);
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, static_cast<const char *>(id));
  }
  add_name(out, schema_name_of(ref->db_id, ref->schema_id));
  add(out, ".");
  add_name(out, ref->name);
}

void add_fk_tail(XString &out, CScan *s) {
  switch (get_field_char(s, "MATCH_TYPE")) {
    case 'P': add(out, " MATCH PARTIAL "); break;
    case 'U': add(out, " "); break;
    case 'F': add(out, " MATCH FULL "); break;
    default: break;
  }
  struct Act {
    char letter;
    const char *text;
  };
  static const Act upd[] = {{'c', " ON UPDATE CASCADE "},  {'d', " ON UPDATE SET DEFAULT "},
                            {'n', " ON UPDATE NO ACTION "}, {'r', " ON UPDATE RESTRICT "},
                            {'u', " ON UPDATE SET NULL "}};
  static const Act del[] = {{'c', " ON DELETE CASCADE "},  {'d', " ON DELETE SET DEFAULT "},
                            {'n', " ON DELETE NO ACTION "}, {'r', " ON DELETE RESTRICT "},
                            {'u', " ON DELETE SET NULL "}};
  const char u = get_field_char(s, "UPDATE_ACTION"), d = get_field_char(s, "DELETE_ACTION");
  for (const Act &a : upd)
    if (a.letter == u) add(out, a.text);
  for (const Act &a : del)
    if (a.letter == d) add(out, a.text);
  add(out, get_field_bool(s, "DEFERRABLE") ? " DEFERRABLE " : " NOT DEFERRABLE ");
  add(out, get_field_bool(s, "INITDEFERRED") ? " INITIALLY DEFERRED" : " INITIALLY IMMEDIATE ");
}

// Whether a unique constraint over keys is the implied one of a single
// identity column: its index has exactly one key, an identity column.
bool identity_unique(Table *t, const char *keys) {
  Index *x = find_puk_index(t, keys);
  if (x == nullptr || x->key_num != 1) return false;
  const int fno = x->fields[0].field_no;
  return fno >= 0 && fno < t->field_num && t->fields[fno].is_serial;
}

// Contract: one entry per SYS_CONSTRAINTS row of t in the cursor's order:
// rows named "IDX_UK..." (the constraints of CREATE UNIQUE INDEX, written
// with the index) and unique keys of a single identity column are skipped,
// as are the NOT NULL and DEFAULT rows (their columns carry them); the
// others are written as ", CONSTRAINT" and the quoted name and the clause
// of their kind; a row of an unknown kind is skipped.
void add_constraints(XString &out, Table *t) {
  CScanHold s(rows_of(t->db_id, "SYS_CONSTRAINTS", "TABLE_ID", t->obj_id));
  if (!s->begin()) return;
  while (s->next()) {
    const char *name = get_field_str(s.get(), "CONS_NAME");
    if (name != nullptr && std::strncmp(name, "IDX_UK", 6) == 0) continue;
    const char type = get_field_char(s.get(), "CONS_TYPE");
    if (type != 'C' && type != 'U' && type != 'P' && type != 'F') continue;
    const char *def = get_field_str(s.get(), "DEFINE");
    if (def == nullptr) def = "";
    if (type == 'U' && identity_unique(t, def)) continue;
    add(out, ", CONSTRAINT");
    add_name(out, name);
    switch (type) {
      case 'C':
        add(out, " CHECK(");
        add_clause(out, def);
        add(out, ")");
        break;
      case 'U':
        add(out, " UNIQUE (");
        add_clause(out, def);
        add(out, ")");
        break;
      case 'P':
        add(out, " PRIMARY KEY (");
        add_clause(out, def);
        add(out, ")");
        break;
      default: {
        add(out, " FOREIGN KEY ");
        const char *mid = std::strstr(def, ")(");
        if (mid == nullptr) {
          add_clause(out, def);
        } else {
          const size_t n = static_cast<size_t>(mid - def) + 1;
          char *own = dup_n(def, n);
          add_clause(out, own);
          mc_free(own);
          add(out, " REFERENCES ");
          add_ref_table(out, t, s.get());
          add_clause(out, mid + 1);
        }
        add_fk_tail(out, s.get());
        break;
      }
    }
  }
}

// The quoted names of key columns, separated by ",".
void add_key_cols(XString &out, const Table *t, const int32_t *keys, int n) {
  for (int i = 0; i < n; i++) {
    if (i > 0) add(out, ",");
    const int fno = keys[i];
    add_name(out, fno >= 0 && fno < t->field_num ? t->fields[fno].name : "");
  }
}

const char *parti_kind(int type) {
  switch (type) {
    case PARTI_RANGE: return "RANGE(";
    case PARTI_LIST: return "LIST(";
    case PARTI_HASH: return "HASH(";
    default: return nullptr;
  }
}

// The partition entries of one catalog table: the quoted name, then the
// bound by kind; entries separated by sep.
void add_parti_rows(XString &out, int db, const char *systab, const char *key, int id, const char *name_col,
                    const char *val_col, int kind, const char *sep) {
  CScanHold s(rows_of(db, systab, key, id));
  if (!s->begin()) return;
  bool first = true;
  while (s->next()) {
    if (!first) add(out, sep);
    first = false;
    add_name(out, get_field_str(s.get(), name_col));
    const char *val = get_field_str(s.get(), val_col);
    if (kind == PARTI_RANGE) {
      add(out, " VALUES LESS THAN(");
      add(out, val != nullptr ? val : "");
      add(out, ")");
    } else if (kind == PARTI_LIST) {
      add(out, " VALUES(");
      add(out, val != nullptr ? val : "");
      add(out, ")");
    }
  }
}

// The partitioning an index-organised table's row declares when its
// organising index carries none (the rows then live in one partition): the
// kind and the stored key list of its SYS_TABLES row and its SYS_PARTIS
// entries, so that the text declares what CREATE TABLE was given.
void add_declared_iot_partitions(XString &out, Table *t) {
  int type = PARTI_NONE;
  char *keys = nullptr;
  {
    CScanHold s(rows_of(t->db_id, "SYS_TABLES", "TABLE_ID", t->obj_id));
    if (!s->begin() || !s->next()) return;
    type = get_field_i4(s.get(), "PARTI_TYPE");
    keys = get_field_str(s.get(), "PARTI_KEY");
  }
  const char *kind = parti_kind(type);
  if (kind == nullptr || keys == nullptr || *keys == 0) return;
  add(out, "PARTITION BY ");
  add(out, kind);
  add_clause(out, keys);
  add(out, ") PARTITIONS(\n");
  add_parti_rows(out, t->db_id, "SYS_PARTIS", "TABLE_ID", t->obj_id, "PARTI_NAME", "PARTI_VAL", type, ",\n");
  add(out, "\n)\n");
}

void add_table_partitions(XString &out, Table *t) {
  if (t->table_type == TAB_IOT && t->parti_type == PARTI_NONE) {
    add_declared_iot_partitions(out, t);
    return;
  }
  const char *kind = parti_kind(t->parti_type);
  if (kind == nullptr) return;
  add(out, "PARTITION BY ");
  add(out, kind);
  add_key_cols(out, t, t->parti_keys, t->parti_key_num);
  add(out, ")");
  if (t->parti_type == PARTI_RANGE && t->auto_parti_type != 0) {
    add(out, " INTERVAL ");
    add_int(out, t->auto_parti_span);
    static const char *const units[] = {"", " YEAR", " MONTH", " DAY", " HOUR"};
    if (t->auto_parti_type >= 1 && t->auto_parti_type <= 4) add(out, units[t->auto_parti_type]);
  }
  add(out, " PARTITIONS(\n");
  add_parti_rows(out, t->db_id, "SYS_PARTIS", "TABLE_ID", t->obj_id, "PARTI_NAME", "PARTI_VAL", t->parti_type,
                 ",\n");
  add(out, "\n)\n");
  const char *sub = parti_kind(t->subparti_type);
  if (sub == nullptr) return;
  add(out, "SUBPARTITION BY ");
  add(out, sub);
  add_key_cols(out, t, t->subparti_keys, t->subparti_key_num);
  add(out, ") SUBPARTITIONS(\n");
  add_parti_rows(out, t->db_id, "SYS_SUBPARTIS", "TABLE_ID", t->obj_id, "SUBPARTI_NAME", "SUBPARTI_VAL",
                 t->subparti_type, ",\n");
  add(out, "\n)\n");
}

// COMMENTS of the table's SYS_TABLES row, or null.
char *table_comment(Table *t) {
  CScanHold s(rows_of(t->db_id, "SYS_TABLES", "TABLE_ID", t->obj_id));
  if (!s->begin() || !s->next()) return nullptr;
  return get_field_str(s.get(), "COMMENTS");
}

// ---- index texts ------------------------------------------------------------------

// The indexes of t that back its primary and unique constraints, found by
// the constraints' key texts; the constraints of CREATE UNIQUE INDEX
// ("IDX_UK...") do not count, their index is written as an index.
void constraint_indexes(Table *t, XVector<Index *> &out) {
  CScanHold s(rows_of(t->db_id, "SYS_CONSTRAINTS", "TABLE_ID", t->obj_id));
  if (!s->begin()) return;
  while (s->next()) {
    const char type = get_field_char(s.get(), "CONS_TYPE");
    if (type != 'P' && type != 'U') continue;
    const char *name = get_field_str(s.get(), "CONS_NAME");
    if (name != nullptr && std::strncmp(name, "IDX_UK", 6) == 0) continue;
    const char *def = get_field_str(s.get(), "DEFINE");
    if (def == nullptr) continue;
    if (Index *x = find_puk_index(t, def)) out.add(x);
  }
}

bool listed(const XVector<Index *> &v, const Index *x) {
  for (int i = 0; i < v.count; i++)
    if (v[i] == x) return true;
  return false;
}

// The full-text settings of the index's SYS_INDEXES row (the open index
// keeps only the loaded handles).
struct FtNames {
  char *vocable, *filter, *lexer;
};
FtNames fulltext_names(const Index *x) {
  FtNames n{};
  CScanHold s(rows_of(x->db_id, "SYS_INDEXES", "INDEX_ID", static_cast<int>(x->index_id)));
  if (s->begin() && s->next()) {
    n.vocable = get_field_str(s.get(), "VOCABLE");
    n.filter = get_field_str(s.get(), "FILTER");
    n.lexer = get_field_str(s.get(), "LEXER");
  }
  return n;
}

void add_index_type(XString &out, const Index *x) {
  switch (x->index_type) {
    case IDX_BTREE: add(out, " INDEXTYPE IS BTREE"); return;
    case IDX_RTREE: add(out, " INDEXTYPE IS RTREE"); return;
    case IDX_BITMAP: add(out, " INDEXTYPE IS BITMAP"); return;
    case IDX_FTEXT: break;
    default: add(out, " DEFAULT"); return;
  }
  add(out, " INDEXTYPE IS FULL_TEXT");
  const FtNames n = fulltext_names(x);
  if (n.vocable != nullptr && *n.vocable != 0) {
    add(out, " USING VOCABLE TABLE ");
    add_quoted_with(out, n.vocable, '\'');
  } else if (x->word_len != 0) {
    add(out, " FOR EVERY ");
    add_int(out, x->word_len);
    add(out, " VOCABLE");
  } else if (n.filter != nullptr && *n.filter != 0) {
    add(out, " USING FILTER ");
    add_quoted_with(out, n.filter, '\'');
  } else if (n.lexer != nullptr && *n.lexer != 0) {
    add(out, " USING LEXER ");
    add_quoted_with(out, n.lexer, '\'');
  }
}

void add_index_partitions(XString &out, const Index *x) {
  const char *kind = parti_kind(x->parti_type);
  if (kind == nullptr) return;
  const Table *t = x->table;
  add(out, " PARTITION BY ");
  add(out, kind);
  add_key_cols(out, t, x->parti_keys, x->parti_key_num);
  add(out, ") PARTITIONS (");
  add_parti_rows(out, x->db_id, "SYS_IDX_PARTIS", "INDEX_ID", static_cast<int>(x->index_id), "PARTI_NAME",
                 "PARTI_VAL", x->parti_type, ",");
  add(out, ")");
  const char *sub = parti_kind(x->subparti_type);
  if (sub == nullptr) return;
  add(out, " SUBPARTITION BY ");
  add(out, sub);
  add_key_cols(out, t, x->subparti_keys, x->subparti_key_num);
  add(out, ") SUBPARTITIONS (");
  add_parti_rows(out, x->db_id, "SYS_IDX_SUBPARTIS", "INDEX_ID", static_cast<int>(x->index_id), "SUBPARTI_NAME",
                 "SUBPARTI_VAL", x->subparti_type, ",");
  add(out, ")");
}

// ---- placeholders ---------------------------------------------------------------

// Past a quoted name or literal that starts at p (its quote doubled
// inside); the end of the text when it is not closed.
const char *skip_quoted(const char *p) {
  const char q = *p++;
  while (*p != 0) {
    if (*p == q) {
      if (p[1] != q) return p + 1;
      p++;
    }
    p++;
  }
  return p;
}

// Past the statement that starts at p: its ";\n" outside quotes, or the end.
const char *skip_statement(const char *p) {
  while (*p != 0) {
    if (*p == '"' || *p == '\'') {
      p = skip_quoted(p);
      continue;
    }
    if (p[0] == ';' && p[1] == '\n') return p + 2;
    p++;
  }
  return p;
}

bool starts(const char *p, const char *prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; }

// Appends len bytes of s.
void add_n(XString &out, const char *s, size_t len) {
  char *c = dup_n(s, len);
  out += c;
  mc_free(c);
}

// ---- GET_DDL ------------------------------------------------------------------------

// A NUL-terminated UTF-8 copy of a character argument in the current
// context (*len its byte length); null for NULL.
char *arg_text(SysFuncArgs *a, int i, int *len) {
  if (i >= a->argc || var_is_null(&a->args[i])) return nullptr;
  const ZPVar *v = &a->args[i];
  *len = static_cast<int>(v->len);
  // The value is held in the working (the database's) set; names and
  // selectors are read as UTF-8, the catalog's set.
  const CharSet *from = curr_thd()->work_cset;
  if (v->len == 0 || from == nullptr || from->charset_ops == zp_charset_utf8_general_ci.charset_ops)
    return dup_n(var_data(v), v->len);
  return strconv(curr_mem(), from, &zp_charset_utf8_general_ci, var_data(v), static_cast<int>(v->len), len);
}

// A name part or argument must be shorter than 128 bytes (305).
void check_part(size_t len) {
  if (len >= kPartLimit) zp_raise(ZP_ERROR, NAME_TOO_LONG, kPartLimit);
}

// Contract: the named table of the session's current database opened in
// intention-shared mode, waiting without limit: none raises 191; a system
// table 364 ("Table" and the name); a user who neither owns it, nor is an
// administrator, nor holds any privilege on it 168.
Table *open_ddl_table(const char *name) {
  Thd *thd = curr_thd();
  Table *t = open_table(thd->db_id, name, LOCK_IS, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  if (t->is_sys) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(OBJ_TABLE), name);
  if (!sys_check_any_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  return t;
}

// A borrowed descriptor over text (UTF-8) converted to the session's
// database character set, the one a CLOB value is held in; empty (no text)
// for a null or empty text.
Blob *session_clob(const char *text) {
  if (text == nullptr || *text == 0) return blob_new_borrowed(curr_mem(), nullptr, 0);
  const CharSet *to = curr_thd()->work_cset != nullptr ? curr_thd()->work_cset : &zp_charset_utf8_general_ci;
  int n = 0;
  char *conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, to, text, static_cast<int>(std::strlen(text)), &n);
  return blob_new_borrowed(curr_mem(), n > 0 ? conv : nullptr, static_cast<uint32_t>(n));
}

void set_result(ZPVar *result, Blob *b) { var_set_blob(result, b); }

// The kind of a P3 type name; 245 for any other name.
int p3_kind(const char *type) {
  static const struct {
    const char *name;
    int kind;
  } kinds[] = {{"TABLE", OBJ_TABLE}, {"INDEX", OBJ_INDEX}, {"VIEW", 9},      {"TRIGGER", 11},
               {"PACKAGE", 18},      {"FUNCTION", 7},      {"PROCEDURE", 7}};
  for (const auto &k : kinds)
    if (strcasecmp(type, k.name) == 0) return k.kind;
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

}  // namespace

// ---- column types ---------------------------------------------------------------------

char *field_type_sql(const Field &f) {
  XString out;
  add_col_type(out, f);
  return out.tostr();
}

// ---- CREATE TABLE -------------------------------------------------------------------

// Contract: " (\n", the columns that are not deleted in column order, each
// the quoted name, " ", the type, the identity clause, " NOT NULL ", the
// default and the comment, separated by ",\n"; then the constraints
// (add_constraints) and "\n)\n".
void get_tab_fields(Table *t, XString &out, bool qualified) {
  ColRow *rows = read_col_rows(t);
  add(out, " (\n");
  bool first = true;
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted) continue;
    if (!first) add(out, ",\n");
    first = false;
    add_name(out, f.name);
    add(out, " ");
    add_col_type(out, f);
    if (f.is_serial) {
      Sequence *seq = f.seq != nullptr ? f.seq : open_sequence(t->db_id, rows[i].serial_id);
      if (seq != nullptr) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " IDENTITY(%" PRId64 ",%" PRId64 ")", qualified ? seq->min_val : seq->curr_val,
                      seq->step_val);
        add(out, buf);
      } else {
        add(out, " IDENTITY");
      }
    }
    if (f.not_null) add(out, " NOT NULL ");
    if (rows[i].def_val != nullptr) {
      add(out, " DEFAULT ");
      if (f.on_null == 1) add(out, "ON NULL FOR INSERT ONLY ");
      if (f.on_null == 2) add(out, "ON NULL FOR INSERT AND UPDATE ");
      add(out, rows[i].def_val);
    }
    if (rows[i].comment != nullptr) {
      add(out, " COMMENT ");
      add_comment(out, rows[i].comment);
    }
  }
  add_constraints(out, t);
  add(out, "\n)\n");
}

// ORGANIZATION INDEX of an index-organised table with the key columns of
// its organising index, which CREATE TABLE matches against the table's key
// constraints or builds from the list: the list keeps a table organised by
// a unique key or by the list alone from being refused for want of a
// primary key.
void add_organization(XString &out, const Table *t) {
  if (t->table_type != TAB_IOT) return;
  add(out, "ORGANIZATION INDEX");
  const Index *x = t->primary;
  if (x != nullptr && x->key_num > 0) {
    add(out, " (");
    for (int i = 0; i < x->key_num; i++) {
      if (i > 0) add(out, ",");
      const int fno = x->fields[i].field_no;
      add_name(out, fno >= 0 && fno < t->field_num ? t->fields[fno].name : "");
    }
    add(out, ")");
  }
  add(out, "\n");
}

// Contract: "CREATE", the temporary kind, "TABLE ", the name, the column
// list, ON COMMIT DELETE ROWS of a temporary table that empties at commit,
// ORGANIZATION INDEX with its key list, the partitioning, PCTFREE, COPY
// NUMBER, COMPRESS, the table comment, ";\n".
char *table2sql(Table *t, bool placeholder, bool qualified) {
  // The encryptor's name cannot be looked up yet (there is no encryptor
  // table), and a text without it would recreate the table unencrypted.
  if (t->encry_id != 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  XString out;
  add(out, "CREATE ");
  if (t->temp_type == 1) add(out, "LOCAL TEMP ");
  if (t->temp_type == 2) add(out, "GLOBAL TEMP ");
  add(out, "TABLE ");
  if (placeholder) {
    add(out, "%s");
  } else {
    if (qualified) {
      add_name(out, schema_name_of(t->db_id, t->schema_id));
      add(out, ".");
    }
    add_name(out, t->name);
  }
  get_tab_fields(t, out, qualified);
  if (t->temp_type != 0 && t->on_commit_del) add(out, "ON COMMIT DELETE ROWS\n");
  add_organization(out, t);
  add_table_partitions(out, t);
  add(out, "PCTFREE ");
  add_int(out, t->pctfree);
  add(out, "\nCOPY NUMBER ");
  add_int(out, t->copy_num);
  add(out, "\n");
  if (t->compress_level != 0) add(out, "COMPRESS\n");
  if (const char *c = table_comment(t)) {
    add(out, " COMMENT ");
    add_comment(out, c);
    add(out, "\n");
  }
  add(out, ";\n");
  return out.tostr();
}

// ---- CREATE INDEX -------------------------------------------------------------------

// Contract: for each index of t in list order that is valid, not named
// "PK_IDX..." or "UK_IDX..." and not the index of a primary key or unique
// constraint (by key text): "CREATE", " UNIQUE" for a unique index that is
// not primary, " INDEX ", the quoted name, " ON ", the table reference,
// "(", the key list, ")", the index type, " LOCAL" or " GLOBAL", the
// partitions of a global partitioned index, ";\n".
char *index2sql(Table *t, bool placeholder, int &count) {
  count = 0;
  XVector<Index *> backing;
  constraint_indexes(t, backing);
  XString out;
  const char *schema = placeholder ? nullptr : schema_name_of(t->db_id, t->schema_id);
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->valid == IDX_INVALID) continue;
    const char *name = x->index_name != nullptr ? x->index_name : "";
    if (std::strncmp(name, "PK_IDX", 6) == 0 || std::strncmp(name, "UK_IDX", 6) == 0) continue;
    if (listed(backing, x)) continue;
    add(out, "CREATE");
    if (x->is_unique && !x->is_primary) add(out, " UNIQUE");
    add(out, " INDEX ");
    add_name(out, name);
    add(out, " ON ");
    if (placeholder) {
      add(out, "\"%s\".\"%s\"");
    } else {
      add_name(out, schema);
      add(out, ".");
      add_name(out, t->name);
    }
    add(out, "(");
    add(out, index_key2str(x));
    add(out, ")");
    add_index_type(out, x);
    add(out, x->is_local ? " LOCAL" : " GLOBAL");
    if (!x->is_local) add_index_partitions(out, x);
    add(out, ";\n");
    count++;
  }
  backing.clear();
  return count > 0 ? out.tostr() : nullptr;
}

// ---- placeholders -------------------------------------------------------------------

char *ddl_fill_table_name(const char *text, const char *name_sql) {
  const char *p = std::strstr(text, "%s");
  if (p == nullptr) return nullptr;
  XString out;
  add_n(out, text, static_cast<size_t>(p - text));
  add(out, name_sql);
  add(out, p + 2);
  return out.tostr();
}

// Contract: statement by statement: "CREATE", an optional " UNIQUE",
// " INDEX ", the quoted index name, " ON " and the placeholder pair; the
// pair is replaced, the rest of the statement (up to its ";\n" outside
// quotes) copied. A statement of another shape ends the replacing: the
// rest of the text is copied as it is.
char *ddl_fill_index_table(const char *text, const char *schema, const char *table) {
  static const char pair[] = "\"%s\".\"%s\"";
  XString out;
  const char *p = text;
  while (*p != 0) {
    const char *q = p;
    if (!starts(q, "CREATE")) break;
    q += 6;
    if (starts(q, " UNIQUE")) q += 7;
    if (!starts(q, " INDEX \"")) break;
    q = skip_quoted(q + 7);
    if (!starts(q, " ON ") || !starts(q + 4, pair)) break;
    q += 4;
    add_n(out, p, static_cast<size_t>(q - p));
    add_name(out, schema);
    add(out, ".");
    add_name(out, table);
    q += sizeof pair - 1;
    const char *end = skip_statement(q);
    add_n(out, q, static_cast<size_t>(end - q));
    p = end;
  }
  add(out, p);
  return out.tostr();
}

// ---- GET_DDL ------------------------------------------------------------------------------

// Contract: an empty descriptor; by kind: 5 the table's text, 10 its index
// texts (open_ddl_table for both), the kinds without a text stay empty,
// the others raise 245; the text is converted to the session's character
// set.
Blob *get_obj_ddl(int kind, const char *name) {
  switch (kind) {
    case OBJ_TABLE: return session_clob(table2sql(open_ddl_table(name), false, true));
    case OBJ_INDEX: {
      int count = 0;
      return session_clob(index2sql(open_ddl_table(name), false, count));
    }
    case 1: case 2: case 4: case 7: case 8: case 9: case 11: case 12:
    case 15: case 16: case 17: case 18: case 19: case 22:
      return session_clob(nullptr);
    default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

// Contract: NULL gives NULL; the argument must be shorter than 392 bytes
// (305); split at its dots into at most three parts (279 with the text
// before the first dot for a fourth), each shorter than 128 bytes (305):
// name, schema.name or database.schema.name; a schema part must name a
// schema (280); the object must exist (438) and not be a system object
// (364 with its kind's display name); then get_obj_ddl of its kind.
void bldin_get_ddl(SysFuncArgs *args, ZPVar *result) {
  int len = 0;
  char *text = arg_text(args, 0, &len);
  if (text == nullptr) {
    var_set_null(result);
    return;
  }
  if (len >= kNameLimit) zp_raise(ZP_ERROR, NAME_TOO_LONG, kNameLimit);
  const char *parts[3] = {};
  size_t lens[3] = {};
  int n = 0;
  for (const char *p = text;;) {
    const char *dot = std::strchr(p, '.');
    if (n == 3) {
      char *first = dup_n(text, static_cast<size_t>(std::strchr(text, '.') - text));
      zp_raise(ZP_ERROR, OBJ_NAME_ERR, static_cast<const char *>(first));
    }
    parts[n] = p;
    lens[n] = dot != nullptr ? static_cast<size_t>(dot - p) : std::strlen(p);
    n++;
    if (dot == nullptr) break;
    p = dot + 1;
  }
  for (int i = 0; i < n; i++) check_part(lens[i]);
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const char *object = dup_n(parts[n - 1], lens[n - 1]);
  const char *qualified = object;
  int schema = thd->schema_id;
  if (n >= 2) {
    const char *sname = dup_n(parts[n - 2], lens[n - 2]);
    schema = get_schema_id(db, sname);
    if (schema <= 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, sname);
    qualified = dup_n(parts[n - 2], lens[n - 2] + 1 + lens[n - 1]);
  }
  const ObjInfo info = get_all_obj_info(db, schema, object);
  if (info.obj_type == 0) zp_raise(ZP_ERROR, kErrNoObject, object);
  if (info.is_sys) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(info.obj_type), object);
  set_result(result, get_obj_ddl(info.obj_type, qualified));
}

// Contract: a NULL type or name gives NULL; each argument shorter than 128
// bytes (305); the name and the schema are one name each, a '.' in them
// part of the name (a quoted name's dot, as users see it); the object text
// is schema.name with the given schema or the session's current one; the
// type name (any letter case) selects the kind (245 for an unknown one);
// then get_obj_ddl.
void bldin_get_ddl_p3(SysFuncArgs *args, ZPVar *result) {
  int tlen = 0, nlen = 0, slen = 0;
  char *type = arg_text(args, 0, &tlen);
  char *name = arg_text(args, 1, &nlen);
  char *schema = arg_text(args, 2, &slen);
  if (type == nullptr || name == nullptr) {
    var_set_null(result);
    return;
  }
  check_part(static_cast<size_t>(tlen));
  check_part(static_cast<size_t>(nlen));
  if (schema != nullptr) check_part(static_cast<size_t>(slen));
  cata_name_from_user(name, static_cast<size_t>(nlen));
  if (schema != nullptr) cata_name_from_user(schema, static_cast<size_t>(slen));
  const char *sname = schema != nullptr ? schema : get_schema_name(curr_thd()->db_id, curr_thd()->schema_id);
  const char *object = name;
  if (sname != nullptr) {
    const size_t sl = std::strlen(sname);
    char *o = static_cast<char *>(mc_alloc(curr_mem(), sl + 1 + static_cast<size_t>(nlen) + 1));
    std::memcpy(o, sname, sl);
    o[sl] = '.';
    std::memcpy(o + sl + 1, name, static_cast<size_t>(nlen) + 1);
    object = o;
  }
  const int kind = p3_kind(type);
  set_result(result, get_obj_ddl(kind, object));
}

// Contract: a NULL table name gives NULL; a selector that is "ALL" or a
// beginning of it (any letter case; the empty text and NULL too) gives the
// index texts of the table (open_ddl_table), any other an empty text.
void bldin_get_ddl_index(SysFuncArgs *args, ZPVar *result) {
  int tlen = 0, slen = 0;
  char *table = arg_text(args, 0, &tlen);
  if (table == nullptr) {
    var_set_null(result);
    return;
  }
  char *sel = arg_text(args, 1, &slen);
  const bool all = sel == nullptr || (slen <= 3 && strncasecmp(sel, "ALL", static_cast<size_t>(slen)) == 0);
  if (!all) {
    set_result(result, session_clob(nullptr));
    return;
  }
  int count = 0;
  set_result(result, session_clob(index2sql(open_ddl_table(table), false, count)));
}
