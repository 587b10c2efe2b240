// XML documents never reach outside their text, and sessions keep their
// own answers: run by zsql_e2e (arguments there).
//
// 1. Documents whose entities name a temporary file holding a marker, or a
//    listener on the loopback, are refused with 1364 when made into XML
//    values (an INSERT reports it inside 1211, which names the column); no
//    reply carries the marker and the listener sees no
//    connection.
// 2. Eight sessions run 10,000 EXTRACTVALUE calls each over their own
//    documents at once; every answer is that session's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

void check_outside(ZcConn *c) {
  char path[] = "/tmp/zp_xml_e2e_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return fail("mkstemp");
  const std::string marker = "MARKER-e2e-9d2";
  if (write(fd, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size())) fail("write marker");
  close(fd);
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof addr;
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(ls, 4) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &al) != 0) {
    unlink(path);
    return fail("loopback listener");
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/d";
  const std::string file = std::string("file://") + path;
  const std::vector<std::string> docs = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + file + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + url + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + file + "\"> %p;]><a/>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><a/>",
  };
  ok(c, "CREATE TABLE tout (id INT PRIMARY KEY, x XML)");
  for (const std::string &d : docs) {
    for (const std::string &sql : {"SELECT XMLTYPE('" + d + "')", "INSERT INTO tout VALUES (1, '" + d + "')",
                                   "SELECT EXTRACTVALUE(XMLTYPE('" + d + "'), '/a')"}) {
      ZcReply r;
      if (!run(c, sql, &r)) continue;
      // An INSERT names the column around the error (1211 with its text).
      expect(r.failed && r.error.find("字符串不符合XML类型格式") != std::string::npos,
             sql + ": expected 1364, got " + (r.failed ? r.error : std::string("success")));
      std::string all = r.error;
      for (const ZcResultSet &s : r.sets)
        for (const auto &row : s.rows)
          for (const auto &v : row) all += v.bytes;
      expect(all.find(marker) == std::string::npos, sql + ": the marker reached the reply");
    }
  }
  expect(scalar(c, "SELECT COUNT(*) FROM tout") == "0", "a refused document was stored");
  pollfd p{ls, POLLIN, 0};
  expect(poll(&p, 1, 300) == 0, "a parse connected to the loopback listener");
  close(ls);
  unlink(path);
}

void session_calls(const Args &a, int k, int calls, std::string *err) {
  ZcConn c;
  if (!open_session(&c, a)) {
    *err = "session " + std::to_string(k) + " did not open";
    return;
  }
  for (int i = 0; i < calls && err->empty(); i++) {
    const std::string want = "s" + std::to_string(k) + "-" + std::to_string(i);
    const std::string sql = "SELECT EXTRACTVALUE(XMLTYPE('<r><v>" + want + "</v><w>x</w></r>'), '/r/v')";
    ZcReply r;
    if (!zc_query(&c, sql, &r) || r.failed || r.sets.empty() || r.sets.back().rows.size() != 1) {
      *err = sql + ": " + (r.failed ? r.error : c.last_error);
      break;
    }
    const std::string got = zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]);
    if (got != want) *err = sql + ": got " + got;
  }
  zc_close(&c);
}

void check_sessions(const Args &a) {
  const int n = 8, calls = 10000;
  std::vector<std::string> errs(n);
  std::vector<std::thread> ts;
  for (int k = 0; k < n; k++) ts.emplace_back(session_calls, std::cref(a), k, calls, &errs[static_cast<size_t>(k)]);
  for (std::thread &t : ts) t.join();
  for (const std::string &e : errs)
    if (!e.empty()) fail(e);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "xml_outside", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  check_outside(&c);
  zc_close(&c);
  check_sessions(a);
  return prog::failures() == 0 ? 0 : 1;
}
