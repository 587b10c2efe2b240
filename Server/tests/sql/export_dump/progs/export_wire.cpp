// EXPORT on the wire: the header of EXPORT TABLE in the form of the
// connection's protocol (303: four names, 301: one), its column types and
// names; a deleted row flagged 'F' with the position it had while live and
// empty values; the first image of a row over the range of the
// transaction that inserted it; a range beyond 32 bits; EXPORT DATABASE as
// one result set per table in catalog order. Run by zsql_e2e.
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

namespace {

using prog::expect;

std::string text(const ZcResultSet &s, size_t row, size_t col) {
  if (row >= s.rows.size() || col >= s.rows[row].size()) return "<none>";
  const ZcValue &v = s.rows[row][col];
  return v.null ? "<null>" : zc_value_text(s.cols[col].type_id, v);
}

// One EXPORT's only result set; empty (and a failure) otherwise.
ZcResultSet export_set(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!prog::ok(c, sql, &r)) return {};
  if (r.sets.size() != 1) {
    prog::fail(sql + ": " + std::to_string(r.sets.size()) + " result sets");
    return {};
  }
  return r.sets[0];
}

void check_header(int proto, const ZcResultSet &s) {
  const std::string tag = "protocol " + std::to_string(proto) + ": ";
  struct Want {
    const char *name;
    int32_t type;
  } want[] = {{"#F1", 2}, {"#F2", 6}, {"SYSDBA.EW.A", 5}, {"SYSDBA.EW.B", 30}, {"SYSDBA.EW.C", 9}};
  if (s.cols.size() != 5) {
    prog::fail(tag + "header of " + std::to_string(s.cols.size()) + " columns, not 5");
    return;
  }
  for (size_t i = 0; i < 5; i++) {
    expect(s.cols[i].name == want[i].name, tag + "column " + std::to_string(i) + " is " + s.cols[i].name);
    expect(s.cols[i].type_id == want[i].type, tag + s.cols[i].name + " type " + std::to_string(s.cols[i].type_id));
    if (proto >= 303)
      expect(s.cols[i].names[0].empty() && s.cols[i].names[1].empty() && s.cols[i].names[3].empty(),
             tag + "the other names of " + s.cols[i].name + " are not empty");
  }
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "export_wire", &a)) return 2;
  ZcConn c;
  if (!prog::open_session(&c, a)) return 1;
  prog::ok(&c, "CREATE TABLE EW (A INT, GONE INT, B VARCHAR(20), C DOUBLE)");
  prog::ok(&c, "INSERT INTO EW VALUES (1, 0, 'o''ne', 1.5), (2, 0, 'two', NULL), (3, 0, NULL, -2)");
  prog::ok(&c, "ALTER TABLE EW DROP COLUMN GONE");

  // Both header forms; the rows are the same on both connections.
  ZcResultSet live;
  for (int proto : {303, 301}) {
    ZcConn p;
    if (!prog::open_session(&p, a, proto)) continue;
    ZcResultSet s = export_set(&p, "EXPORT TABLE EW");
    check_header(proto, s);
    expect(s.rows.size() == 3, "protocol " + std::to_string(proto) + ": " + std::to_string(s.rows.size()) + " rows");
    if (proto == 303) live = s;
    zc_close(&p);
  }
  std::string pos2;
  for (size_t r = 0; r < live.rows.size(); r++) {
    expect(text(live, r, 0) == "true", "a live row is flagged T");
    if (text(live, r, 2) == "2") pos2 = text(live, r, 1);
  }
  expect(live.rows.size() == 3 && text(live, 0, 3) == "o'ne" && text(live, 0, 4) == "1.5" &&
             text(live, 1, 4) == "<null>" && text(live, 2, 3) == "<null>",
         "the values of the live rows");

  // On a GBK connection the header names arrive in GBK, their lengths in
  // GBK bytes.
  prog::ok(&c, "CREATE TABLE EG (\"\xE5\x88\x97\" INT)");  // the column 列
  {
    ZcLogin l = prog::login_of(a);
    l.charset = "GBK";
    ZcConn g;
    if (zc_connect(&g, l)) {
      ZcResultSet s = export_set(&g, "EXPORT TABLE EG");
      expect(s.cols.size() == 3 && s.cols[2].name == "SYSDBA.EG.\xC1\xD0", "the GBK header name");
      zc_close(&g);
    } else {
      prog::fail("GBK login: " + g.last_error);
    }
  }

  // The deleted row keeps its position, its values are empty.
  prog::ok(&c, "DELETE FROM EW WHERE A = 2");
  ZcResultSet after = export_set(&c, "EXPORT TABLE EW");
  int deleted = 0;
  for (size_t r = 0; r < after.rows.size(); r++) {
    if (text(after, r, 0) != "false") continue;
    deleted++;
    expect(text(after, r, 1) == pos2, "the deleted row's ROWPOS " + text(after, r, 1) + " is not " + pos2);
    for (size_t col = 2; col < 5; col++) expect(text(after, r, col) == "<null>", "a deleted row's value is not empty");
  }
  expect(deleted == 1 && after.rows.size() == 3, "one deleted row among three");

  // The row of transaction x, updated by y, over [x, y): its first image.
  prog::ok(&c, "CREATE TABLE ER (K INT, V ROWVERSION)");
  prog::ok(&c, "INSERT INTO ER (K) VALUES (1)");
  const std::string x = prog::scalar(&c, "SELECT V FROM ER");
  prog::ok(&c, "UPDATE ER SET K = 2");
  const std::string y = prog::scalar(&c, "SELECT V FROM ER");
  ZcResultSet first = export_set(&c, "EXPORT TABLE ER TRANSACTION BETWEEN " + x + " AND " + y);
  expect(first.rows.size() == 1 && text(first, 0, 2) == "1" && text(first, 0, 3) == x,
         "over [x, y) the row comes back as x wrote it: " + text(first, 0, 2) + " " + text(first, 0, 3));
  ZcResultSet now = export_set(&c, "EXPORT TABLE ER TRANSACTION BETWEEN " + y + " AND 9000000000");
  expect(now.rows.size() == 1 && text(now, 0, 2) == "2", "from y on the row is y's");
  ZcResultSet none = export_set(&c, "EXPORT TABLE ER TRANSACTION BETWEEN 5000000000 AND 5000000001");
  expect(none.cols.size() == 4 && none.rows.empty(), "a range past every transaction: the header and no row");

  // EXPORT DATABASE: one set per table, in the order of the table catalog.
  ZcReply db;
  if (prog::ok(&c, "EXPORT DATABASE", &db)) {
    std::vector<std::string> order;
    ZcReply cat;
    if (prog::ok(&c, "SELECT TABLE_NAME FROM SYS_TABLES", &cat) && !cat.sets.empty())
      for (const auto &row : cat.sets[0].rows) order.push_back(row[0].bytes);
    expect(db.sets.size() == order.size(), "EXPORT DATABASE gave " + std::to_string(db.sets.size()) +
                                               " sets for " + std::to_string(order.size()) + " tables");
    // The header's "schema.table.column" keeps the byte 1 of a quoted
    // name's dot, so that the client splits it at its real dots; the
    // catalog read by SQL shows the '.' (export_files makes "../x/y").
    for (size_t i = 0; i < db.sets.size() && i < order.size(); i++) {
      std::string n = db.sets[i].cols.size() > 2 ? db.sets[i].cols[2].name : "";
      for (char &ch : n)
        if (ch == '\x01') ch = '.';
      expect(n.rfind("SYSDBA." + order[i] + ".", 0) == 0, "set " + std::to_string(i) + " is " + n);
    }
  }
  expect(prog::scalar(&c, "SELECT COUNT(*) FROM EW") == "2", "the session goes on after EXPORT");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
