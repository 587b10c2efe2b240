// The native link client's connection: login, buffered transport, close.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "services/dblink/link_client.h"

namespace {

// A receive waits at most WAIT_SLICE_MS at a time (the socket's receive
// time-out), so that a statement stopped while the peer is silent ends
// within one slice; nio_timeout bounds the whole wait.
enum { LOGIN_ATTEMPTS = 5, LOGIN_PAUSE_US = 1000, LOGIN_TEXT_MAX = 1023, WAIT_SLICE_MS = 200 };

char *dup(const char *s) { return s != nullptr ? mc_strdup(curr_mem(), s) : nullptr; }

void free_text(char *&s, bool secret) {
  if (s == nullptr) return;
  if (secret) explicit_bzero(s, std::strlen(s));
  mc_free(s);
  s = nullptr;
}

void close_sock(RDBC *c) {
  if (c->sock >= 0) ::close(c->sock);
  c->sock = -1;
  c->recv_pos = c->recv_len = 0;
}

// A text the login parser reads back unchanged: no quote (the parser has no
// escape), and for an unquoted value no blank or '='.
bool login_safe(const char *s, bool unquoted) {
  if (s == nullptr) return true;
  for (const char *p = s; *p; ++p) {
    if (*p == '\'') return false;
    if (unquoted && (*p == ' ' || *p == '=' || *p == '\t')) return false;
  }
  return true;
}

// Contract: what one receive of at most n bytes on s gave: the count (> 0);
// 0 when the connection ended or failed, or nio_timeout seconds passed
// without a byte; -1 when the thread's statement was stopped (a cancel or
// ABORT SESSION, interrupt word 101) while it waited. Each receive that
// waited a whole slice in vain looks at both.
ssize_t recv_wait(int s, void *buf, size_t n) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point since{};
  bool waiting = false;
  for (;;) {
    ssize_t k = s >= 0 ? ::recv(s, buf, n, 0) : 0;
    if (k > 0) return k;
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (take_interrupt()) return -1;
      const Clock::time_point now = Clock::now();
      if (!waiting) {
        // The first slice has passed already.
        since = now - std::chrono::milliseconds(WAIT_SLICE_MS);
        waiting = true;
      }
      if (nio_timeout <= 0 || now - since < std::chrono::seconds(nio_timeout)) continue;
    }
    return 0;
  }
}

// The end of a wait that gave no bytes: the connection is of no further use
// (nothing of the reply can be trusted to follow); error 1, at level 4 when
// the statement was stopped.
[[noreturn]] void recv_failed(RDBC *c, ssize_t k) {
  close_sock(c);
  zp_raise(k < 0 ? 4 : ZP_ERROR, ERR_ABORT);
}

void send_all(int sock, const void *p, size_t n) {
  const char *b = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t k = ::send(sock, b, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;  // a broken connection shows at the next read
    b += k;
    n -= static_cast<size_t>(k);
  }
}

// The IPv4 address of host: dotted text first, else the first address of a
// name lookup; INADDR_NONE when neither gives one.
uint32_t resolve(const char *host) {
  if (host == nullptr) return INADDR_NONE;
  in_addr a{};
  if (inet_pton(AF_INET, host, &a) == 1) return a.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return INADDR_NONE;
  uint32_t r = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return r;
}

}  // namespace

// Contract: the pieces in their fixed order; null when a text holds a
// quote, the database name a blank or '=', or the text is longer than a
// login packet may be.
char *dl_login_text(const RDBC *c) {
  if (!login_safe(c->database, true) || !login_safe(c->user, false) || !login_safe(c->password, false) ||
      !login_safe(c->char_set_name, false) || !login_safe(c->time_zone, false) || !login_safe(c->iso_level, false))
    return nullptr;
  std::string t = "login database = ";
  t += c->database != nullptr ? c->database : "";
  t += " user='";
  t += c->user != nullptr ? c->user : "";
  t += "' password='";
  t += c->password != nullptr ? c->password : "";
  t += "'";
  if (c->char_set_name != nullptr) t += std::string(" char_set = '") + c->char_set_name + "'";
  if (c->time_zone != nullptr) t += std::string(" time_zone = '") + c->time_zone + "'";
  if (c->iso_level != nullptr) t += std::string(" iso_level = '") + c->iso_level + "'";
  if (c->lock_timeout > 0) t += " lock_timeout = " + std::to_string(c->lock_timeout);
  t += c->auto_commit ? " auto_commit = 'on'" : " auto_commit = 'off'";
  t += " version = '201' return_schema = 'on'";
  char *out = nullptr;
  if (t.size() <= LOGIN_TEXT_MAX) out = mc_strdup(curr_mem(), t.c_str());
  explicit_bzero(t.data(), t.size());
  return out;
}

namespace {
enum LoginTry { LOGIN_NO_CONNECTION, LOGIN_REFUSED, LOGIN_OK };
LoginTry try_login(RDBC *c);
}  // namespace

// Contract: copies of the texts (the character set by name, UTF-8 when
// none or unknown); up to five attempts 1 ms apart while no connection
// can be made. A peer that answers the login with a refusal is not asked
// again: repeating a refused password could bar the remote user. After a
// success the password copy is wiped: the record is not logged in again.
RDBC *dl_login(const char *host, uint16_t port, const char *database, const char *user, const char *password,
               const char *char_set_name, const char *time_zone, const char *iso_level, int32_t lock_timeout,
               bool auto_commit, bool) {
  RDBC *c = static_cast<RDBC *>(mc_alloc0(curr_mem(), sizeof(RDBC)));
  c->sock = -1;
  c->peer_addr = INADDR_NONE;
  try {
    c->host = dup(host);
    c->database = dup(database);
    c->user = dup(user);
    c->password = dup(password);
    c->charset = &zp_charset_utf8_general_ci;
    if (char_set_name != nullptr) {
      c->char_set_name = dup(char_set_name);
      if (const CharSet *cs = load_charset(char_set_name)) c->charset = cs;
    }
    c->time_zone = dup(time_zone);
    c->iso_level = dup(iso_level);
    c->lock_timeout = lock_timeout;
    c->port = port;
    c->auto_commit = auto_commit;
    for (int i = 0; i < LOGIN_ATTEMPTS; i++) {
      const LoginTry r = try_login(c);
      if (r == LOGIN_OK) {
        free_text(c->password, true);
        return c;
      }
      if (r == LOGIN_REFUSED) break;
      if (i + 1 < LOGIN_ATTEMPTS) usleep(LOGIN_PAUSE_US);
    }
  } catch (...) {
    dl_close(c);
    throw;
  }
  dl_close(c);
  return nullptr;
}

// Contract: a new blocking IPv4 socket with the keep-alive options, the
// nio_timeout send limit and receives bounded by nio_timeout in slices
// (recv_wait); false when the address does not
// resolve, the connection fails, a text cannot be sent or the answer is not
// 'K'; error 1 when the connection ends before the answer byte (at level 4
// when the statement is stopped meanwhile).
bool dl_reconnect(RDBC *c) { return try_login(c) == LOGIN_OK; }

namespace {

// dl_reconnect's work, telling a connection that could not be made (or a
// login text that cannot be built) from a peer's refusal of the login.
LoginTry try_login(RDBC *c) {
  close_sock(c);
  c->peer_addr = INADDR_NONE;
  c->send_len = 0;
  char *text = dl_login_text(c);
  if (text == nullptr) return LOGIN_NO_CONNECTION;
  struct Wipe {
    char *t;
    ~Wipe() {
      explicit_bzero(t, std::strlen(t));
      mc_free(t);
    }
  } wipe{text};
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return LOGIN_NO_CONNECTION;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  timeval tv{nio_timeout > 0 ? nio_timeout : 0, 0};
  timeval slice{0, WAIT_SLICE_MS * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  fcntl(s, F_SETFL, 0);
  c->peer_addr = resolve(c->host);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(c->port);
  sa.sin_addr.s_addr = c->peer_addr;
  if (c->peer_addr == INADDR_NONE || ::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(s);
    return LOGIN_NO_CONNECTION;
  }
  send_all(s, text, std::strlen(text) + 1);
  char answer = 0;
  const ssize_t k = recv_wait(s, &answer, 1);
  if (k <= 0) {
    ::close(s);
    zp_raise(k < 0 ? 4 : ZP_ERROR, ERR_ABORT);
  }
  if (answer != 'K') {
    ::close(s);
    return LOGIN_REFUSED;
  }
  c->sock = s;
  c->send_len = 0;
  return LOGIN_OK;
}

}  // namespace

// Contract: pieces above 1024 bytes go out directly after what waits; a
// piece that would fill the buffer sends what waits and starts it anew;
// others are appended.
int dl_send(RDBC *c, const void *data, int n) {
  if (n <= 0) return n;
  if (n > 1024) {
    if (c->send_len > 0) send_all(c->sock, c->send_buf, static_cast<size_t>(c->send_len));
    c->send_len = 0;
    send_all(c->sock, data, static_cast<size_t>(n));
  } else if (c->send_len + n >= DL_SEND_BUF) {
    send_all(c->sock, c->send_buf, static_cast<size_t>(c->send_len));
    std::memcpy(c->send_buf, data, static_cast<size_t>(n));
    c->send_len = n;
  } else {
    std::memcpy(c->send_buf + c->send_len, data, static_cast<size_t>(n));
    c->send_len += n;
  }
  return n;
}

int dl_flush(RDBC *c) {
  if (c->send_len != 0) send_all(c->sock, c->send_buf, static_cast<size_t>(c->send_len));
  c->send_len = 0;
  return 0;
}

// Contract: the bytes come from what was received before, then from new
// receives into the buffer (a request larger than the buffer is received
// in place); error 1 when the connection ends or times out first.
int dl_read(RDBC *c, void *buf, int n) {
  char *b = static_cast<char *>(buf);
  int got = 0;
  while (got < n) {
    if (c->recv_pos < c->recv_len) {
      int k = c->recv_len - c->recv_pos;
      if (k > n - got) k = n - got;
      std::memcpy(b + got, c->recv_buf + c->recv_pos, static_cast<size_t>(k));
      c->recv_pos += k;
      got += k;
      continue;
    }
    const bool direct = n - got >= DL_RECV_BUF;
    ssize_t k = recv_wait(c->sock, direct ? b + got : reinterpret_cast<char *>(c->recv_buf),
                          direct ? static_cast<size_t>(n - got) : sizeof c->recv_buf);
    if (k <= 0) recv_failed(c, k);
    if (direct) {
      got += static_cast<int>(k);
    } else {
      c->recv_pos = 0;
      c->recv_len = static_cast<int32_t>(k);
    }
  }
  return n;
}

// Contract: afterwards at least n bytes (n at most DL_RECV_BUF) lie in the
// buffer from recv_pos on; what was buffered moves to the front first, so
// one receive takes as much as the buffer holds. Error 1 as for dl_read.
void dl_fill(RDBC *c, int n) {
  int have = c->recv_len - c->recv_pos;
  if (have >= n) return;
  if (c->recv_pos > 0) {
    if (have > 0) std::memmove(c->recv_buf, c->recv_buf + c->recv_pos, static_cast<size_t>(have));
    c->recv_pos = 0;
    c->recv_len = have;
  }
  while (c->recv_len < n) {
    ssize_t k = recv_wait(c->sock, c->recv_buf + c->recv_len, sizeof c->recv_buf - static_cast<size_t>(c->recv_len));
    if (k <= 0) recv_failed(c, k);
    c->recv_len += static_cast<int32_t>(k);
  }
}

int32_t dl_recv_int(RDBC *c) {
  uint8_t b[4];
  dl_read(c, b, 4);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                              static_cast<uint32_t>(b[2]) << 8 | b[3]);
}

void dl_close(RDBC *c) {
  if (c == nullptr) return;
  free_text(c->host, false);
  free_text(c->user, false);
  free_text(c->password, true);
  free_text(c->database, false);
  free_text(c->char_set_name, false);
  free_text(c->time_zone, false);
  free_text(c->iso_level, false);
  close_sock(c);
  explicit_bzero(c->send_buf, sizeof c->send_buf);
  explicit_bzero(c->recv_buf, sizeof c->recv_buf);
  mc_free(c);
}
