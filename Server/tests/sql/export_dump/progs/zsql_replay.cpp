// zsql replays a file of dumped statements: texts that hold ';' before a
// line break, a line of only '/', '--' and '/*' stay inside their
// statement; the CREATE TABLE text spans lines. Run by zsql_e2e; the
// rows are compared with the texts the file wrote.
#include <cstdlib>
#include <fstream>
#include <string>

#include "../../progs/prog_util.h"

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "zsql_replay", &a)) return 2;
  ZcConn c;
  if (!prog::open_session(&c, a)) return 1;
  const std::string file = a.root + "/replay.sql";
  {
    std::ofstream f(file, std::ios::binary);
    f << "CREATE TABLE \"ZR\" (\n  \"ID\" INTEGER,\n  \"T\" VARCHAR(100)\n);\n"
      << "INSERT INTO \"ZR\" (\"ID\",\"T\") VALUES (1,'a;\nb');\n"
      << "INSERT INTO \"ZR\" (\"ID\",\"T\") VALUES (2,'x;\n/\n-- not a comment;\n/* nor this;\ny');\n"
      << "INSERT INTO \"ZR\" (\"ID\",\"T\") VALUES (3,'it''s;');\n"
      << "INSERT INTO \"ZR\" (\"ID\",\"T\") VALUES (4,NULL); -- a comment after the end\n"
      << "INSERT INTO \"ZR\" (\"ID\",\"T\") VALUES (5,'last');\n";
  }
  const std::string cmd = "ZSQL_PASSWORD='" + a.password + "' timeout 60 '" ZP_ZSQL_BIN "' -q -h " + a.host +
                          " -P " + std::to_string(a.port) + " -u " + a.user + " '" + file + "' > '" + a.root +
                          "/replay.out' 2>&1";
  const int rc = std::system(cmd.c_str());
  prog::expect(rc == 0, "zsql FILE failed: " + prog::read_file(a.root + "/replay.out"));
  prog::expect(prog::scalar(&c, "SELECT COUNT(*) FROM ZR") == "5", "five rows");
  struct Want {
    int id;
    const char *text;
  } want[] = {{1, "a;\nb"}, {2, "x;\n/\n-- not a comment;\n/* nor this;\ny"}, {3, "it's;"}, {5, "last"}};
  for (const Want &w : want) {
    ZcReply r;
    if (!prog::ok(&c, "SELECT T FROM ZR WHERE ID = " + std::to_string(w.id), &r)) continue;
    const bool one = !r.sets.empty() && r.sets[0].rows.size() == 1;
    prog::expect(one && r.sets[0].rows[0][0].bytes == w.text,
                 "row " + std::to_string(w.id) + ": " + (one ? r.sets[0].rows[0][0].bytes : "<none>"));
  }
  prog::expect(prog::scalar(&c, "SELECT COUNT(*) FROM ZR WHERE ID = 4 AND T IS NULL") == "1", "row 4 is NULL");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
