// Damaged, cut and foreign files are refused before anything is restored:
// one byte flipped in the header, the attribute entry, a row, the index
// part of an enciphered and compressed dump gives E30822 naming the entry,
// a file cut short E31199, a file that is no dump E30835; the table named
// is not created by any of them. Run by zsql_e2e (arguments there).
#include <fstream>
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

void write_bytes(const std::string &p, const std::string &b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << b;
}

// The offset of the data of the entry named name (its header parsed here).
size_t data_of(const std::string &f, const std::string &name, size_t *len) {
  for (size_t off = 0; off + 13 <= f.size();) {
    uint64_t l = 0;
    for (int i = 7; i >= 0; i--) l = (l << 8) | static_cast<unsigned char>(f[off + static_cast<size_t>(i)]);
    uint32_t nl = 0;
    for (int i = 3; i >= 0; i--) nl = (nl << 8) | static_cast<unsigned char>(f[off + 9 + static_cast<size_t>(i)]);
    if (l == 0) break;
    if (f.compare(off + 13, nl, name) == 0 && nl == name.size()) {
      *len = static_cast<size_t>(l) - 13 - nl;
      return off + 13 + nl;
    }
    off += static_cast<size_t>(l);
  }
  *len = 0;
  return std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "backup_damage", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE TABLE DMG (A INT PRIMARY KEY, B VARCHAR(100))");
  ok(&c, "INSERT INTO DMG VALUES (1, REPEAT('d', 100)), (2, 'two'), (3, NULL)");
  ok(&c, "CREATE INDEX DMG_B ON DMG (B)");
  ok(&c, "BACKUP TABLE DMG TO '/BACKUP/dmg' ENCRYPTOR IS 'Damage-pw-1'");
  ok(&c, "BACKUP TABLE DMG TO '/BACKUP/dmg_plain' NOCOMPRESS");
  const std::string good = read_file(a.home + "/BACKUP/dmg");
  const std::string plain = read_file(a.home + "/BACKUP/dmg_plain");
  expect(!good.empty() && !plain.empty(), "no dump files");
  size_t hl = 0, al = 0, tl = 0, pl = 0;
  const size_t h = data_of(good, "Zept Dump File", &hl), at = data_of(good, "Zept Dump Attr", &al),
               t = data_of(good, "SYSDBA.DMG", &tl), p = data_of(plain, "SYSDBA.DMG", &pl);
  if (h == std::string::npos || at == std::string::npos || t == std::string::npos || p == std::string::npos) {
    fail("the entries are not where the layout puts them");
    return 1;
  }
  struct Flip {
    const std::string *file;
    size_t off;
    const char *entry;
  } const flips[] = {
      {&good, h + 6, "Zept Dump File"},     // the version text
      {&good, at + 2, "Zept Dump Attr"},    // the password flag
      {&good, t + tl / 2, "SYSDBA.DMG"},    // inside the enciphered blocks
      {&plain, p + pl - 20, "SYSDBA.DMG"},  // the index text of a plain dump
      {&plain, p + pl / 2, "SYSDBA.DMG"},   // a row
  };
  ok(&c, "DROP TABLE DMG");
  for (const Flip &f : flips) {
    std::string bad = *f.file;
    bad[f.off] = static_cast<char>(bad[f.off] ^ 0x01);
    write_bytes(a.home + "/BACKUP/dmg_bad", bad);
    const std::string sql = std::string("RESTORE TABLE DMG FROM '/BACKUP/dmg_bad'") +
                            (f.file == &good ? " ENCRYPTOR IS 'Damage-pw-1'" : "");
    expect_error(&c, sql, "E30822");
    expect_error(&c, sql, f.entry);
  }
  for (size_t cut : {good.size() - 1, t + 3, at}) {
    write_bytes(a.home + "/BACKUP/dmg_bad", good.substr(0, cut));
    expect_error(&c, "RESTORE TABLE DMG FROM '/BACKUP/dmg_bad' ENCRYPTOR IS 'Damage-pw-1'", "E31199");
  }
  write_bytes(a.home + "/BACKUP/dmg_bad", "CREATE TABLE DMG (A INT);\n");
  expect_error(&c, "RESTORE TABLE DMG FROM '/BACKUP/dmg_bad'", "E30835");
  expect_error(&c, "SELECT COUNT(*) FROM DMG", "E5021");
  ok(&c, "RESTORE TABLE DMG FROM '/BACKUP/dmg' ENCRYPTOR IS 'Damage-pw-1'");
  expect(scalar(&c, "SELECT COUNT(*) FROM DMG WHERE B = 'two'") == "1", "the good dump restores");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
