// Load test of the connection layer: a server program on a free port, 1000
// sessions that each log in, send 100 requests and close. Reports
// connections/s and requests/s. The server program is found beside the bench
// directory (<build>/Server/zeptdb) or through ZP_SERVER_BIN.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <barrier>
#include <chrono>
#include <vector>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char kPassword[] = "bench#Pw1";

// Owns one server process and its temporary directory. A start() that returns false may leave
// either behind; the destructor goes by pid and root, which keep their initial values until the
// matching step is done, so it is correct after any early return.
struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string root;
  bool start() {
    const char *env = std::getenv("ZP_SERVER_BIN");
    char bin[PATH_MAX];
    if (env) {
      // ZP_SERVER_BIN wins over the search and is not checked here; a wrong path shows up when cp
      // fails below. Without it, the two relative paths are resolved against the current
      // directory.
      std::snprintf(bin, sizeof bin, "%s", env);
    } else if (!realpath("../zeptdb", bin) && !realpath("Server/zeptdb", bin)) {
      return false;
    }
    char tmpl[] = "/tmp/zp_bench_net_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root = tmpl;
    mkdir((root + "/bin").c_str(), 0770);
    std::string cp = "cp '" + std::string(bin) + "' '" + root + "/bin/zeptdb'";
    if (std::system(cp.c_str()) != 0) return false;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still 0, so the kernel picks a free one; getsockname reads it back, and
    // closing the socket releases it for the server.
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    port = ntohs(a.sin_port);
    close(s);
    // Set before fork so that the child inherits it, and removed from this process again once the
    // child exists.
    setenv("ZEPT_INIT_PASSWORD", kPassword, 1);
    std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,tcp_thd_num=4,listen_port=" +
                      std::to_string(port);
    pid = fork();
    if (pid == 0) {
      int o = open((root + "/run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Standard output and error both go to run.out, the file the parent polls for the ready
      // message.
      dup2(o, 1);
      dup2(o, 2);
      if (chdir(root.c_str()) != 0) _exit(126);
      std::string b = root + "/bin/zeptdb";
      execl(b.c_str(), b.c_str(), "--child", ini.c_str(), (char *)nullptr);
      // _exit leaves the forked copy without running the parent's exit handlers or flushing its
      // stdio buffers a second time.
      _exit(127);
    }
    unsetenv("ZEPT_INIT_PASSWORD");
    // Up to 1500 looks with 10 ms between them, so about 15 seconds. The file is read from the
    // start each time, so a message written in pieces is still found.
    for (int i = 0; i < 1500; i++) {
      std::ifstream f(root + "/run.out");
      std::stringstream ss;
      ss << f.rdbuf();
      if (ss.str().find("All service started.") != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  ~Server() {
    if (pid > 0) {
      // The process is waited for before its directory is removed, so it no longer writes there.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!root.empty()) {
      std::string cmd = "rm -rf '" + root + "'";
      (void)!std::system(cmd.c_str());
    }
  }
};

// Discards a reply up to the chunk whose last byte is 'K'; a 'K' elsewhere in a chunk does not end
// it. This relies on callers having one request outstanding. False when the peer closes or recv
// fails.
bool read_until_k(int s) {
  char b[4096];
  for (;;) {
    ssize_t r = recv(s, b, sizeof b, 0);
    if (r <= 0) return false;
    if (b[r - 1] == 'K') return true;
  }
}

// A logged-in session's socket, or -1.
int login_session(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  // Without this, small requests could be held back by the TCP stack while earlier data awaits its
  // acknowledgement, which would distort the timing.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string login = std::string("LOGIN USER=SYSDBA PASSWORD='") + kPassword + "' DATABASE=SYSTEM VERSION=303";
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      send(s, login.data(), login.size(), MSG_NOSIGNAL) <= 0 || !read_until_k(s)) {
    close(s);
    return -1;
  }
  return s;
}

// Sends the requests one after the other, each after the last one's answer.
bool send_requests(int s, int requests) {
  const char text[] = "select 1";
  std::string req = "?";
  // The length excludes the terminator although that is sent too: for "select 1" it is 8, in
  // network byte order, and the whole request is 1 + 4 + 9 + 4 = 18 bytes.
  uint32_t n = htonl((uint32_t)(sizeof text - 1));
  req.append(reinterpret_cast<const char *>(&n), 4);
  req.append(text, sizeof text);
  req.append(4, '\0');
  bool ok = true;
  for (int i = 0; ok && i < requests; i++) ok = send(s, req.data(), req.size(), MSG_NOSIGNAL) > 0 && read_until_k(s);
  return ok;
}

// One session: log in, 100 requests, close. False on any failure.
bool one_session(int port, int requests) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return false;
  }
  std::string login = std::string("LOGIN USER=SYSDBA PASSWORD='") + kPassword + "' DATABASE=SYSTEM VERSION=303";
  bool ok = send(s, login.data(), login.size(), MSG_NOSIGNAL) > 0 && read_until_k(s);
  const char text[] = "select 1";
  std::string req = "?";
  uint32_t n = htonl((uint32_t)(sizeof text - 1));
  req.append(reinterpret_cast<const char *>(&n), 4);
  req.append(text, sizeof text);  // the text and its terminator
  req.append(4, '\0');            // no parameters
  // The first failure ends the loop, and a failed login skips it; the socket is closed either way.
  for (int i = 0; ok && i < requests; i++)
    ok = send(s, req.data(), req.size(), MSG_NOSIGNAL) > 0 && read_until_k(s);
  close(s);
  return ok;
}

void BM_SessionsLoginRequestsClose(benchmark::State &state) {
  Server srv;
  if (!srv.start()) {
    state.SkipWithError("the server program did not start");
    return;
  }
  const int sessions = 1000, requests = 100;
  int64_t failed = 0;
  for (auto _ : state) {
    // The sessions run one after another, so this measures a single client's round trips, with
    // connecting and logging in included.
    for (int i = 0; i < sessions; i++)
      if (!one_session(srv.port, requests)) failed++;
  }
  // The rates use the planned totals, 1000 connections and 100,000 requests per iteration;
  // "failed" tells how many sessions fell short.
  state.counters["connections/s"] =
      benchmark::Counter((double)sessions * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["requests/s"] =
      benchmark::Counter((double)sessions * requests * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["failed"] = (double)failed;
}
// Wall-clock time is needed because this thread mostly waits for the server, which its CPU time
// would not show.
BENCHMARK(BM_SessionsLoginRequestsClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 sessions at the same time, each logged in first, then sending 100
// requests: the request rate with many sessions busy at once (the logins are
// outside the timed part).
void BM_ConcurrentSessionsRequests(benchmark::State &state) {
  Server srv;
  if (!srv.start()) {
    state.SkipWithError("the server program did not start");
    return;
  }
  const int sessions = 200, requests = 100;
  std::atomic<int64_t> failed{0};
  for (auto _ : state) {
    // The 200 clients and this thread meet twice: once when every login has been tried, and again
    // when all requests are done. The barrier resets itself between the two.
    std::barrier sync(sessions + 1);
    std::vector<std::thread> clients;
    for (int i = 0; i < sessions; i++)
      clients.emplace_back([&] {
        int s = login_session(srv.port);
        sync.arrive_and_wait();
        // A client whose login failed still goes on to the second meeting; leaving early would
        // block all the others there.
        if (s < 0 || !send_requests(s, requests)) failed++;
        if (s >= 0) close(s);
        sync.arrive_and_wait();
      });
    sync.arrive_and_wait();
    auto t0 = std::chrono::steady_clock::now();
    sync.arrive_and_wait();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // The threads hold references to sync, srv and failed, so they must end before this
    // iteration's locals are destroyed.
    for (auto &c : clients) c.join();
  }
  state.counters["requests/s"] =
      benchmark::Counter((double)sessions * requests * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["failed"] = (double)failed.load();
}
BENCHMARK(BM_ConcurrentSessionsRequests)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
