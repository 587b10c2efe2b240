// End-to-end: CRYPTO_LIB() names the library the server loaded at start-up,
// as its EVENT.LOG row "Load <kind> library, version <x.y.z>" recorded it:
// run by zsql_e2e (arguments there).
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "crypto_lib_text", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  const std::string lib = scalar(&c, "SELECT CRYPTO_LIB()");
  const std::string log = read_file(a.home + "/ZPLOG/EVENT.LOG");
  const std::string head = "Load ";
  size_t at = log.rfind(head + "OpenSSL library, version ");
  if (at == std::string::npos) at = log.rfind(head + "Tongsuo library, version ");
  expect(at != std::string::npos, "EVENT.LOG names no crypto library");
  if (at != std::string::npos) {
    size_t kind_end = log.find(' ', at + head.size());
    std::string kind = log.substr(at + head.size(), kind_end - at - head.size());
    size_t ver = log.find("version ", kind_end) + 8;
    size_t ver_end = log.find_first_not_of("0123456789.", ver);
    std::string want = kind + " " + log.substr(ver, ver_end - ver);
    expect(lib == want, "CRYPTO_LIB() is '" + lib + "', EVENT.LOG says '" + want + "'");
  }
  return failures() ? 1 : 0;
}
