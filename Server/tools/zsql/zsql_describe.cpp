// \d: the tables and views of the database, or one table's columns, keys,
// constraints and indexes, read from the SYS_ views.
#include <cstdio>
#include <string>
#include <vector>

#include "zsql_shell.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows of a catalog query as texts (NULL as ""); false after an
// error, which is printed.
bool fetch(ZsShell *sh, const std::string &sql, Rows *rows) {
  ZcReply r;
  std::string err;
  if (!sh->s.run(sql, &r, &err)) {
    std::fprintf(stderr, "zsql: %s\n", err.c_str());
    return false;
  }
  // Two failures are told apart here: run() returning false leaves only a text in err, while a
  // reply that came back marked failed carries its own error for zs_print_error.
  if (r.failed) {
    zs_print_error(r.error, "", stderr);
    return false;
  }
  // Cleared only after success, so a caller may reuse one Rows for a second query, as
  // zs_cmd_describe does with found.
  rows->clear();
  // A reply without a result set counts as success with no rows.
  if (r.sets.empty()) return true;
  const ZcResultSet &rs = r.sets[0];
  for (const auto &row : rs.rows) {
    std::vector<std::string> t;
    // The null test comes first, so a NULL never reaches zc_value_text; type_text relies on the ""
    // it leaves for a missing scale.
    for (size_t i = 0; i < row.size(); ++i) t.push_back(row[i].null ? "" : zc_value_text(rs.cols[i].type_id, row[i]));
    rows->push_back(std::move(t));
  }
  return true;
}

// A text as an SQL literal.
std::string literal(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    // Doubling the quote keeps it inside the literal: O'Brien becomes 'O''Brien'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// One part of a name: upper case unless in double quotes.
std::string name_part(const std::string &p) {
  // The size test keeps a lone double quote, which is both front and back, from being taken for a
  // quoted name.
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') return p.substr(1, p.size() - 2);
  std::string u = p;
  // Only ASCII letters change; the bytes of other characters stay as typed.
  for (char &c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// "schema.name" or "name", each part maybe quoted; the dot inside quotes
// is part of the name.
void split_name(const std::string &arg, std::string *schema, std::string *name) {
  bool quoted = false;
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] == '"') quoted = !quoted;
    // The first dot outside quotes splits, so "a.b".c gives schema a.b and name C, and a.b.c gives
    // schema A and name B.C.
    if (arg[i] == '.' && !quoted) {
      *schema = name_part(arg.substr(0, i));
      *name = name_part(arg.substr(i + 1));
      return;
    }
  }
  // An empty schema tells zs_cmd_describe to search every schema.
  schema->clear();
  *name = name_part(arg);
}

// The type as declared: lengths of character and binary types, precision
// and scale of NUMERIC (precision in the upper 16 bits of the modifier).
std::string type_text(const std::string &type, const std::string &scale_text, bool varying) {
  std::string t = type;
  if (varying && t == "CHAR") t = "VARCHAR";
  if (varying && t == "BINARY") t = "VARBINARY";
  // An empty scale becomes -1, which yields the bare type name below.
  const long scale = scale_text.empty() ? -1 : std::strtol(scale_text.c_str(), nullptr, 10);
  if (scale < 0) return t;
  // Tested after the renaming above, so CHAR with a scale of 20 and the varying flag gives
  // VARCHAR(20).
  if (t == "CHAR" || t == "VARCHAR" || t == "BINARY" || t == "VARBINARY" || t == "BIT" || t == "VARBIT")
    return t + "(" + std::to_string(scale) + ")";
  if (t == "NUMERIC" || t == "DECIMAL") {
    // For example 655362 is 10 * 65536 + 2 and prints as NUMERIC(10,2); 655360 has scale 0 and
    // prints as NUMERIC(10).
    const long p = scale >> 16, s = scale & 0xFFFF;
    if (p == 0) return t;
    return t + "(" + std::to_string(p) + (s ? "," + std::to_string(s) : "") + ")";
  }
  return t;
}

// A table of a description: not expanded, no row count under it.
void plain_table(ZsShell *sh, const std::vector<std::string> &head, const Rows &rows) {
  // Both settings belong to the shell and outlast this call, so they are put back after printing.
  const bool q = sh->quiet, x = sh->expanded;
  sh->quiet = true;
  sh->expanded = false;
  zs_print_table(sh, head, rows);
  sh->quiet = q;
  sh->expanded = x;
}

// The constant third column tells tables from views, and ORDER BY 1, 2 sorts the whole union, so
// both kinds are mixed by schema and name.
void list_all(ZsShell *sh) {
  Rows rows;
  if (!fetch(sh,
             "SELECT s.SCHEMA_NAME, t.TABLE_NAME, 'table' FROM SYS_TABLES t JOIN SYS_SCHEMAS s ON s.DB_ID = t.DB_ID "
             "AND s.SCHEMA_ID = t.SCHEMA_ID UNION ALL SELECT s.SCHEMA_NAME, v.VIEW_NAME, 'view' FROM SYS_VIEWS v "
             "JOIN SYS_SCHEMAS s ON s.DB_ID = v.DB_ID AND s.SCHEMA_ID = v.SCHEMA_ID ORDER BY 1, 2",
             &rows))
    return;
  if (rows.empty()) {
    std::printf("No tables or views.\n");
    return;
  }
  zs_print_table(sh, {"Schema", "Name", "Type"}, rows);
}

// Expects a row of zs_cmd_describe's table query: database id, table id, schema, name. The columns
// are printed at once, but constraints and indexes gather in out until the end, so a failed query
// there leaves only the heading and columns.
void describe_table(ZsShell *sh, const std::vector<std::string> &t) {
  const std::string &db = t[0], &id = t[1];
  std::printf("Table \"%s.%s\"\n", t[2].c_str(), t[3].c_str());
  Rows cols;
  if (!fetch(sh,
             "SELECT COL_NAME, TYPE_NAME, SCALE, \"VARYING\", NOT_NULL, DEF_VAL, IS_SERIAL, IS_HIDE, DELETED FROM "
             "SYS_COLUMNS WHERE DB_ID = " + db + " AND TABLE_ID = " + id + " ORDER BY COL_NO",
             &cols))
    return;
  Rows shown;
  for (const auto &c : cols) {
    if (c[7] == "true" || c[8] == "true") continue;  // hidden or dropped
    // For an identity column the word replaces whatever DEF_VAL holds.
    std::string def = c[6] == "true" ? "identity" : c[5];
    shown.push_back({c[0], type_text(c[1], c[2], c[3] == "true"), c[4] == "true" ? "not null" : "", def});
  }
  plain_table(sh, {"Column", "Type", "Null", "Default"}, shown);

  Rows cons;
  // The LEFT JOIN keeps constraints that refer to no other table; their r.TABLE_NAME arrives as
  // "".
  if (!fetch(sh,
             "SELECT c.CONS_TYPE, c.CONS_NAME, c.DEFINE, r.TABLE_NAME FROM SYS_CONSTRAINTS c LEFT JOIN SYS_TABLES r "
             "ON r.DB_ID = c.DB_ID AND r.TABLE_ID = c.REF_TABLE_ID WHERE c.DB_ID = " + db + " AND c.TABLE_ID = " + id +
             " ORDER BY 1, 2",
             &cons))
    return;
  std::string out;
  // The outer loop sets the order of kinds, where the query's own sort would put C first; within a
  // kind the query's order by name remains.
  for (const char *kind : {"P", "U", "F", "C"}) {
    for (const auto &c : cons) {
      if (c[0] != kind) continue;
      if (c[0] == "P") out += "Primary key: " + c[1] + " (" + c[2] + ")\n";
      else if (c[0] == "U") out += "Unique: " + c[1] + " (" + c[2] + ")\n";
      else if (c[0] == "F") out += "Foreign key: " + c[1] + " " + c[2] + " references " + c[3] + "\n";
      else out += "Check: " + c[1] + " " + c[2] + "\n";
    }
  }
  // Constraints of any other kind are still listed, after the known ones.
  for (const auto &c : cons)
    if (c[0] != "P" && c[0] != "U" && c[0] != "F" && c[0] != "C") out += "Constraint: " + c[1] + " " + c[2] + "\n";
  Rows idx;
  if (!fetch(sh,
             "SELECT INDEX_NAME, IS_PRIMARY, IS_UNIQUE, KEYS FROM SYS_INDEXES WHERE DB_ID = " + db +
                 " AND TABLE_ID = " + id + " ORDER BY INDEX_NAME",
             &idx))
    return;
  if (!idx.empty()) out += "Indexes:\n";
  for (const auto &i : idx) {
    out += "  " + i[0];
    if (i[1] == "true") out += " primary";
    if (i[2] == "true") out += " unique";
    out += " (" + i[3] + ")\n";
  }
  // Written by length and not as a format, so a '%' in a name or a check condition prints as it
  // is.
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void describe_view(ZsShell *sh, const std::vector<std::string> &v) {
  std::printf("View \"%s.%s\"\n", v[2].c_str(), v[3].c_str());
  Rows cols;
  if (!fetch(sh,
             "SELECT COL_NAME, TYPE_NAME, SCALE, \"VARYING\" FROM SYS_VIEW_COLUMNS WHERE DB_ID = " + v[0] +
                 " AND VIEW_ID = " + v[1] + " ORDER BY COL_NO",
             &cols))
    return;
  Rows shown;
  for (const auto &c : cols) shown.push_back({c[0], type_text(c[1], c[2], c[3] == "true")});
  plain_table(sh, {"Column", "Type"}, shown);
}

}  // namespace

// Looks for tables first and for views only when no table matches. A name without a schema may
// match in several schemas, and each match is described in turn, ordered by schema.
void zs_cmd_describe(ZsShell *sh, const std::string &arg) {
  if (arg.empty()) return list_all(sh);
  std::string schema, name;
  split_name(arg, &schema, &name);
  // Both queries below share this condition, so each must name SYS_SCHEMAS s. The argument hr.emp
  // gives = 'EMP' AND s.SCHEMA_NAME = 'HR'.
  const std::string where = " = " + literal(name) + (schema.empty() ? "" : " AND s.SCHEMA_NAME = " + literal(schema));
  Rows found;
  if (!fetch(sh,
             "SELECT t.DB_ID, t.TABLE_ID, s.SCHEMA_NAME, t.TABLE_NAME FROM SYS_TABLES t JOIN SYS_SCHEMAS s ON s.DB_ID "
             "= t.DB_ID AND s.SCHEMA_ID = t.SCHEMA_ID WHERE t.TABLE_NAME" + where + " ORDER BY 3",
             &found))
    return;
  for (const auto &t : found) describe_table(sh, t);
  if (!found.empty()) return;
  if (!fetch(sh,
             "SELECT v.DB_ID, v.VIEW_ID, s.SCHEMA_NAME, v.VIEW_NAME FROM SYS_VIEWS v JOIN SYS_SCHEMAS s ON s.DB_ID = "
             "v.DB_ID AND s.SCHEMA_ID = v.SCHEMA_ID WHERE v.VIEW_NAME" + where + " ORDER BY 3",
             &found))
    return;
  for (const auto &v : found) describe_view(sh, v);
  if (found.empty()) {
    // The message shows the argument as typed, before case folding and quote removal.
    std::fprintf(stderr, "zsql: no table or view named %s\n", arg.c_str());
    sh->failures++;
  }
}
