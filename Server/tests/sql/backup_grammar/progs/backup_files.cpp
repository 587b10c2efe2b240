// The refused BACKUP forms and EXPORT, which answers rows, write nothing:
// run by zsql_e2e (arguments there). Each BACKUP statement names a target
// under the home's backup mount; after its refusal (a missing object, a
// full system backup appended, a password too short), and after EXPORT
// DATABASE, the mount holds exactly what it held before.
#include <dirent.h>

#include <set>
#include <utility>
#include <vector>
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "backup_files", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  const std::string backup = a.home + "/BACKUP";
  const std::set<std::string> before = names_in(backup);
  for (const auto &[sql, code] : std::vector<std::pair<const char *, const char *>>{
           {"BACKUP SYSTEM APPEND TO '/BACKUP/bf_sys' ALL NODE", "E30829"},
           {"BACKUP SCHEMA BF_NONE TO '/BACKUP/bf_schema' ALL NODE", "E30280"},
           {"BACKUP USER BF_NONE TO '/BACKUP/bf_user' ALL NODE", "E30158"},
           {"BACKUP TABLE BF_NONE TO '/BACKUP/bf_table' ALL NODE", "E5021"},
       }) {
    expect_error(&c, sql, code);
    expect(names_in(backup) == before, std::string("the backup mount changed after: ") + sql);
  }
  for (const char *sql : {
           "BACKUP SCHEMA SYSDBA TO '/BACKUP/bf_schema' ENCRYPTOR IS 'short'",
           "BACKUP USER SYSDBA TO '/BACKUP/bf_user' ENCRYPTOR IS '1234567'",
       }) {
    expect_error(&c, sql, "E10034");
    expect(names_in(backup) == before, std::string("the backup mount changed after: ") + sql);
  }
  ZcReply r;
  ok(&c, "CREATE TABLE BF (A INT)");
  if (ok(&c, "EXPORT DATABASE", &r)) expect(!r.sets.empty(), "EXPORT DATABASE sent no result set");
  expect(names_in(backup) == before, "the backup mount changed after EXPORT DATABASE");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
