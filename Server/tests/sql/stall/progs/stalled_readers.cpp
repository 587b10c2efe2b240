// Clients that stop reading their replies do not starve the server.
//
// 64 sessions (4 KiB receive buffers) each open a transaction, insert a row
// into stall_log, send a query whose reply is some 3 MiB (20,480 rows) and
// never read it. Then:
// - a new session logs in and answers SELECT 1 within kAnswerBound (the
//   goal is one second; the bound leaves room for a loaded 2-core machine
//   and the sanitizer build; a server whose workers all wait on the stalled
//   replies needed over a minute here);
// - the stalled sessions end within 2 x nio_timeout of their requests: their
//   table locks go (CREATE INDEX on the table they read succeeds), the
//   server closes their connections and their transactions are rolled back
//   (stall_log keeps only the row committed before);
// - the server's thread count comes back to what it was before the stall
//   within task_idle_return_ms plus a minute.
// The program first restarts the server with nio_timeout = 10 (seconds,
// the least allowed) and task_idle_return_ms = 2000, so that it runs in
// about half a minute.
//
// ZP_STALL_READERS sets the number of stalled sessions (64) and
// ZP_STALL_PATIENCE (seconds) the longest wait for each step, for taking
// figures from a server that fails the bounds; the figures go to stdout.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/tcp.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kNioTimeout = 10;    // seconds
constexpr int kIdleReturnMs = 2000;
constexpr double kAnswerBound = 5;  // seconds for the new session's login and SELECT 1

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int env_int(const char *name, int def) {
  const char *e = std::getenv(name);
  return e && *e ? std::atoi(e) : def;
}

// Threads of the process (entries of /proc/<pid>/task), -1 when unreadable.
int thread_count(pid_t pid) {
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// Stops the server; the fixture starts it again on the same home, which
// reads zept.ini anew.
bool restart_server(const Args &a) {
  pid_t pid = server_pid(a);
  if (pid <= 0) return false;
  size_t n = exit_count(a);
  kill(pid, SIGTERM);
  return !wait_exit(a, n + 1, 120).empty();
}

// A session that sent its query and reads nothing.
struct Stalled {
  ZcConn conn;
  bool sent = false;
};

// Logs in with a 4 KiB receive buffer and leaves a row in an open
// transaction.
bool prepare(const Args &a, int k, Stalled *s) {
  ZcLogin l = login_of(a);
  l.rcvbuf = 4096;
  if (!zc_connect(&s->conn, l)) {
    fail("stalled session " + std::to_string(k) + ": cannot connect: " + s->conn.last_error);
    return false;
  }
  expect_ok(&s->conn, "BEGIN");
  expect_ok(&s->conn, "INSERT INTO stall_log VALUES (" + std::to_string(k) + ")");
  return true;
}

// Sends the query whose reply is never read.
bool fire(int k, Stalled *s) {
  std::string req = zc_request_bytes(s->conn.proto, "SELECT id, pad FROM stall_t", {});
  s->sent = ::send(s->conn.fd, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size();
  if (!s->sent) fail("stalled session " + std::to_string(k) + ": the request did not go out");
  return s->sent;
}

// Reads the socket to its end; true when the server closed it within
// `seconds` (the bytes of the cut reply are dropped).
bool reaches_eof(int fd, double seconds) {
  auto start = Clock::now();
  char buf[65536];
  while (since(start) < seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
    if (r < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
  return false;
}

// Bytes the stalled sessions' kernels took from the server in all (their
// receive queues; the sessions read nothing), from TCP_INFO. A figure that
// grows while the server waits shows the client side taking bytes, which
// opens new send windows on the server.
uint64_t bytes_taken(const std::vector<Stalled> &v) {
  uint64_t total = 0;
  for (const Stalled &s : v) {
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (getsockopt(s.conn.fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0) total += ti.tcpi_bytes_received;
  }
  return total;
}

// The time from `start` until CREATE INDEX on stall_t succeeds (the stalled
// readers' table locks are gone), or -1 after `seconds`; *last gets the last
// attempt's error.
double until_locks_released(const Args &a, Clock::time_point start, double seconds, std::string *last) {
  while (since(start) < seconds) {
    ZcConn c;
    ZcLogin l = login_of(a);
    l.timeout_s = 5;
    ZcReply r;
    if (zc_connect(&c, l) && zc_query(&c, "CREATE INDEX stall_i ON stall_t (id)", &r) && !r.failed) {
      double t = since(start);
      zc_close(&c);
      return t;
    }
    *last = !c.last_error.empty() ? c.last_error : r.error;
    zc_close(&c);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "stalled_readers", &a)) return 2;
  const int readers = env_int("ZP_STALL_READERS", 64);
  const int patience = env_int("ZP_STALL_PATIENCE", 0);

  if (!set_ini(a, "nio_timeout", kNioTimeout) || !set_ini(a, "task_idle_return_ms", kIdleReturnMs) ||
      !restart_server(a)) {
    fail("cannot restart the server with nio_timeout = 10");
    return 1;
  }
  {
    ZcConn c;
    if (!connect_retry(&c, a, 120)) return 1;
    expect_ok(&c, "CREATE TABLE stall_t (id INT, pad VARCHAR(200))");
    std::string pad(150, 'p');
    std::string ins = "INSERT INTO stall_t VALUES ";
    for (int i = 1; i <= 20; i++) ins += (i > 1 ? ", (" : "(") + std::to_string(i) + ", '" + pad + "')";
    expect_ok(&c, ins);
    // Doubling up to 20,480 rows, at most 10,000 changes a statement.
    for (int n = 20; n < 10240; n *= 2)
      expect_ok(&c, "INSERT INTO stall_t SELECT id + " + std::to_string(n) + ", pad FROM stall_t");
    expect_ok(&c, "INSERT INTO stall_t SELECT id + 10240, pad FROM stall_t WHERE id <= 5120");
    expect_ok(&c, "INSERT INTO stall_t SELECT id + 10240, pad FROM stall_t WHERE id > 5120 AND id <= 10240");
    expect_ok(&c, "CREATE TABLE stall_log (k INT)");
    expect_ok(&c, "INSERT INTO stall_log VALUES (-1)");
    zc_close(&c);
  }
  if (failures()) return 1;
  pid_t pid = server_pid(a);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int threads_start = thread_count(pid);

  std::vector<Stalled> stalled(static_cast<size_t>(readers));
  for (int k = 0; k < readers; k++)
    if (!prepare(a, k, &stalled[static_cast<size_t>(k)])) return 1;
  for (int k = 0; k < readers; k++)
    if (!fire(k, &stalled[static_cast<size_t>(k)])) return 1;
  auto stall_start = Clock::now();
  // Let the replies fill the sockets and the workers wait on them.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  auto ask = Clock::now();
  double answer = -1;
  {
    ZcConn c;
    ZcLogin l = login_of(a);
    l.timeout_s = patience > 0 ? patience : 60;
    ZcReply r;
    if (zc_connect(&c, l) && zc_query(&c, "SELECT 1", &r) && !r.failed && r.sets.size() == 1 &&
        r.sets[0].rows.size() == 1 && r.sets[0].rows[0][0].bytes.size() > 0)
      answer = since(ask);
    else
      fail("the new session got no answer to SELECT 1: " + (c.last_error.empty() ? r.error : c.last_error));
    zc_close(&c);
  }
  int threads_during = thread_count(pid);
  expect(answer >= 0 && answer < kAnswerBound,
         "SELECT 1 of a new session took " + std::to_string(answer) + " s beside the stalled readers");

  double bound = 2 * kNioTimeout + 5;  // 5 s for a loaded machine
  uint64_t taken_before = bytes_taken(stalled);
  std::string last_error;
  double held = until_locks_released(a, stall_start, patience > 0 ? patience : bound, &last_error);
  auto ended = Clock::now();
  uint64_t taken_after = bytes_taken(stalled);
  expect(held >= 0, "the stalled readers still held their table locks after " + std::to_string(bound) +
                        " s (last attempt: " + last_error + "; the stalled clients took " +
                        std::to_string(taken_after - taken_before) + " bytes while the server waited)");
  int closed = 0;
  for (Stalled &s : stalled)
    if (reaches_eof(s.conn.fd, 10)) closed++;
  expect(closed == readers, "the server closed " + std::to_string(closed) + " of the " +
                                std::to_string(readers) + " stalled connections");
  for (Stalled &s : stalled) zc_close(&s.conn);
  {
    // Only the row committed before the stall is left: each stalled
    // session's insert was rolled back with its transaction.
    ZcConn c;
    ZcReply r;
    if (connect_retry(&c, a, 30) && run(&c, "SELECT COUNT(*), MIN(k) FROM stall_log", &r)) {
      bool ok = !r.failed && r.sets.size() == 1 && r.sets[0].rows.size() == 1 && r.sets[0].rows[0].size() == 2;
      std::string count = ok ? zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]) : "?";
      std::string min = ok ? zc_value_text(r.sets[0].cols[1].type_id, r.sets[0].rows[0][1]) : "?";
      expect(count == "1" && min == "-1", "stall_log holds " + count + " rows, least " + min +
                                              " (expected only the committed row -1)");
    }
    zc_close(&c);
  }

  double back_bound = kIdleReturnMs / 1000.0 + 60;
  int threads_after = thread_count(pid);
  while (threads_after > threads_start && since(ended) < back_bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    threads_after = thread_count(pid);
  }
  double back = since(ended);
  expect(threads_after <= threads_start, "the server kept " + std::to_string(threads_after) +
                                             " threads (" + std::to_string(threads_start) + " before the stall)");

  std::printf("stalled readers %d: login + SELECT 1 %.2f s; threads %d before, %d during, %d after (%.1f s after "
              "the locks were released); locks held %.1f s; the stalled clients took %llu bytes, %llu of them while the "
              "server waited\n",
              readers, answer, threads_start, threads_during, threads_after, back, held,
              (unsigned long long)taken_after, (unsigned long long)(taken_after - taken_before));
  return failures() ? 1 : 0;
}
