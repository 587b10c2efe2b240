// The client side of the wire protocol. All integers on the wire are
// big-endian; RSA numbers of the "~ssl~" exchange are 32-byte little-endian.
#include "zclient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "crypto/mpi.h"
#include "crypto/turing.h"

namespace {

const char *tls_error_text() {
  unsigned long e = ERR_get_error();
  static thread_local char buf[256];
  if (!e) return "unknown TLS failure";
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

bool fail(ZcConn *c, const std::string &why) {
  c->last_error = why;
  return false;
}

// Raw bytes to the peer, enciphered or through TLS by the mode.
bool raw_send(ZcConn *c, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t k;
    if (c->ssl) {
      k = SSL_write(static_cast<SSL *>(c->ssl), p, static_cast<int>(n));
      if (k <= 0) return fail(c, std::string("TLS write failed: ") + tls_error_text());
    } else {
      k = ::send(c->fd, p, n, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return fail(c, std::string("send failed: ") + std::strerror(errno));
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool conn_send(ZcConn *c, std::string bytes) {
  if (c->tx) turing_stream_xor(c->tx, reinterpret_cast<uint8_t *>(bytes.data()), bytes.size());
  return raw_send(c, bytes.data(), bytes.size());
}

// Makes at least n unread bytes available in c->in. Unless the caller keeps
// them, consumed bytes are dropped once they make up most of the buffer, so
// that a long reply streams through a buffer of a few receive sizes instead
// of growing (and being copied at each growth) to the size of the whole
// reply.
bool fill(ZcConn *c, size_t n) {
  constexpr size_t kRecvSize = 32768;
  if (!c->keep_in && c->in_pos > 0 &&
      (c->in_pos == c->in.size() || (c->in_pos >= kRecvSize && c->in_pos >= c->in.size() - c->in_pos))) {
    c->in.erase(0, c->in_pos);
    c->in_pos = 0;
  }
  while (c->in.size() - c->in_pos < n) {
    if (c->fd < 0) return fail(c, "unexpected end of the server's bytes");
    if (c->on_wait && !c->on_wait(c, c->on_wait_arg)) return fail(c, "interrupted");
    char buf[kRecvSize];
    ssize_t k;
    if (c->ssl) {
      SSL *ssl = static_cast<SSL *>(c->ssl);
      k = SSL_read(ssl, buf, sizeof buf);
      if (k <= 0) {
        // A signal during the read (EINTR) comes back as a read to retry.
        const int e = SSL_get_error(ssl, static_cast<int>(k));
        if (e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && errno == EINTR)) continue;
        if (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))
          return fail(c, "timed out waiting for the server");
        return fail(c, "connection closed by the server");
      }
    } else {
      k = ::recv(c->fd, buf, sizeof buf, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(c, "timed out waiting for the server");
      if (k < 0) return fail(c, std::string("receive failed: ") + std::strerror(errno));
      if (k == 0) return fail(c, "connection closed by the server");
    }
    if (c->rx) turing_stream_xor(c->rx, reinterpret_cast<uint8_t *>(buf), static_cast<uint64_t>(k));
    c->in.append(buf, static_cast<size_t>(k));
  }
  return true;
}

bool get_bytes(ZcConn *c, size_t n, std::string *out) {
  if (!fill(c, n)) return false;
  out->assign(c->in, c->in_pos, n);
  c->in_pos += n;
  return true;
}

bool get_u8(ZcConn *c, uint8_t *x) {
  if (!fill(c, 1)) return false;
  *x = static_cast<uint8_t>(c->in[c->in_pos++]);
  return true;
}

bool get_be(ZcConn *c, int width, uint64_t *x) {
  if (!fill(c, width)) return false;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(c->in[c->in_pos++]);
  *x = v;
  return true;
}

bool get_i32(ZcConn *c, int32_t *x) {
  uint64_t v;
  if (!get_be(c, 4, &v)) return false;
  *x = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool get_i16(ZcConn *c, int16_t *x) {
  uint64_t v;
  if (!get_be(c, 2, &v)) return false;
  *x = static_cast<int16_t>(static_cast<uint16_t>(v));
  return true;
}

// A length and that many bytes; a length of 0 is NULL. LOB lengths are
// unsigned on the wire; anything above 1 GiB is refused as garbage.
bool get_value(ZcConn *c, ZcValue *v) {
  uint64_t len;
  if (!get_be(c, 4, &len)) return false;
  if (len > (1u << 30)) return fail(c, "value length out of range: " + std::to_string(len));
  v->null = len == 0;
  v->bytes.clear();
  return len == 0 || get_bytes(c, static_cast<size_t>(len), &v->bytes);
}

// A text with a 32-bit length whose last byte may be the terminating zero.
bool get_text(ZcConn *c, std::string *t) {
  int32_t len;
  if (!get_i32(c, &len)) return false;
  if (len < 0 || len > (1 << 30)) return fail(c, "text length out of range: " + std::to_string(len));
  if (!get_bytes(c, static_cast<size_t>(len), t)) return false;
  while (!t->empty() && t->back() == '\0') t->pop_back();
  return true;
}

void put_be(std::string *s, uint64_t x, int width) {
  for (int i = width - 1; i >= 0; --i) s->push_back(static_cast<char>(x >> (8 * i)));
}

bool read_header(ZcConn *c, ZcResultSet *rs) {
  int32_t n;
  if (!get_i32(c, &n)) return false;
  if (n < 0 || n > 65535) return fail(c, "column count out of range: " + std::to_string(n));
  rs->cols.resize(static_cast<size_t>(n));
  for (ZcCol &col : rs->cols) {
    if (c->proto >= 303) {
      for (std::string &nm : col.names) {
        int16_t len;
        if (!get_i16(c, &len)) return false;
        if (len < 0) return fail(c, "negative column name length");
        if (!get_bytes(c, static_cast<size_t>(len), &nm)) return false;
      }
      col.name = col.names[2];
    } else {
      if (!get_text(c, &col.name)) return false;
      col.names[2] = col.name;
    }
    if (!get_i32(c, &col.type_id) || !get_i32(c, &col.modifier) || !get_i32(c, &col.flags)) return false;
  }
  return true;
}

// The value of an output parameter or function result of the given type.
bool read_out_value(ZcConn *c, ZcOutParam *p) {
  switch (p->type_id) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13:
    case 30: case 32: case 34:
      p->has_value = true;
      return get_value(c, &p->value);
    default:
      break;
  }
  // Other types send a value only when it is NULL (a zero length); a zero
  // byte cannot start a message, so it tells the two apart.
  if (!fill(c, 1)) return false;
  if (c->in[c->in_pos] == '\0') {
    p->has_value = true;
    return get_value(c, &p->value);
  }
  return true;
}

bool read_cursor_name(ZcConn *c, ZcOutParam *p) {
  p->has_value = true;
  if (!get_value(c, &p->value)) return false;
  while (!p->value.bytes.empty() && p->value.bytes.back() == '\0') p->value.bytes.pop_back();
  return true;
}

int64_t days_to_civil(int64_t z, int *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
  return 0;
}

int64_t be_int(const std::string &b, size_t off, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(b[off + i]);
  if (width < 8 && (v >> (8 * width - 1)) & 1) v |= ~uint64_t(0) << (8 * width);
  return static_cast<int64_t>(v);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The server's date text: a year below 1 is written as 1 - year followed by
// " BC" at the end of the whole value text (bc receives that suffix).
std::string date_text(int64_t days, std::string *bc = nullptr) {
  int y;
  unsigned m, d;
  days_to_civil(days, &y, &m, &d);
  const bool before = y < 1;
  char t[32];
  std::snprintf(t, sizeof t, "%04d-%02u-%02u", before ? 1 - y : y, m, d);
  if (before) {
    if (bc == nullptr) return std::string(t) + " BC";
    *bc = " BC";
  }
  return t;
}

// Time of day; the fraction has `digits` places and is left out when zero.
std::string time_text(int64_t units, int64_t per_second, int digits) {
  int64_t s = units / per_second, f = units % per_second;
  char t[48];
  int n = std::snprintf(t, sizeof t, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                        static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  if (f) std::snprintf(t + n, sizeof t - n, ".%0*lld", digits, static_cast<long long>(f));
  return t;
}

// A date and time of day from milliseconds, as the server's text form
// writes it: always three fraction digits.
std::string datetime_ms_text(int64_t ms) {
  const int64_t day_ms = 86400LL * 1000;
  const int64_t days = floor_div(ms, day_ms), rest = ms - days * day_ms;
  std::string bc;
  std::string date = date_text(days, &bc);
  char t[48];
  std::snprintf(t, sizeof t, " %02lld:%02lld:%02lld.%03lld", static_cast<long long>(rest / 3600000),
                static_cast<long long>(rest / 60000 % 60), static_cast<long long>(rest / 1000 % 60),
                static_cast<long long>(rest % 1000));
  return date + t + bc;
}

// A DATETIME WITH TIME ZONE (microsecond UTC instant, zone in minutes) as the
// server writes it: the local time, then the zone without a blank, '+' for
// a zone above 0 and '-' otherwise (a zero zone is -00:00).
std::string datetimez_text(int64_t instant_us, int64_t zone) {
  // Wrapping arithmetic: a malformed value must not be undefined behaviour.
  const int64_t local_us =
      static_cast<int64_t>(static_cast<uint64_t>(instant_us) + static_cast<uint64_t>(zone * 60000000));
  const int64_t local_ms = floor_div(local_us, 1000);
  const int64_t a = zone > 0 ? zone : -zone;
  char z[24];
  std::snprintf(z, sizeof z, "%c%02lld:%02lld", zone > 0 ? '+' : '-', static_cast<long long>(a / 60),
                static_cast<long long>(a % 60));
  return datetime_ms_text(local_ms) + z;
}

std::string hex_text(const std::string &b) {
  static const char hx[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char ch : b) {
    s.push_back(hx[ch >> 4]);
    s.push_back(hx[ch & 15]);
  }
  return s;
}

template <typename F>
std::string shortest(F x) {
  char t[64];
  auto r = std::to_chars(t, t + sizeof t, x);
  return std::string(t, r.ptr);
}

// An interval value (type ids 15 to 27) as the server's text form: "-" and
// the fields of the magnitude; the microsecond types drop trailing zeros of
// the fraction.
std::string interval_text(int32_t t, int64_t v) {
  const unsigned long long m = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  const unsigned long long us = 1000000ULL, mi = 60 * us, h = 60 * mi, d = 24 * h;
  char b[64];
  int n = 0;
  switch (t) {
    case 16: n = std::snprintf(b, sizeof b, "%llu-%02llu", m / 12, m % 12); break;
    case 19: n = std::snprintf(b, sizeof b, "%llu %02llu", m / 24, m % 24); break;
    case 21: n = std::snprintf(b, sizeof b, "%llu %02llu:%02llu", m / 1440, m / 60 % 24, m % 60); break;
    case 22: n = std::snprintf(b, sizeof b, "%02llu:%02llu", m / 60, m % 60); break;
    case 24:
      n = std::snprintf(b, sizeof b, "%llu %02llu:%02llu:%02llu.%06llu", m / d, m % d / h, m % h / mi, m % mi / us,
                        m % us);
      break;
    case 25: n = std::snprintf(b, sizeof b, "%02llu:%02llu:%02llu.%06llu", m / h, m % h / mi, m % mi / us, m % us); break;
    case 26: n = std::snprintf(b, sizeof b, "%02llu:%02llu.%06llu", m / mi, m % mi / us, m % us); break;
    case 27: n = std::snprintf(b, sizeof b, "%llu.%06llu", m / us, m % us); break;
    default: n = std::snprintf(b, sizeof b, "%llu", m); break;
  }
  std::string s(b, static_cast<size_t>(n));
  if (t >= 24) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return v < 0 ? "-" + s : s;
}

}  // namespace

bool zc_login_text(const ZcLogin &login, std::string *text, std::string *err) {
  // Words are split at spaces and '='; a word in apostrophes may hold both
  // but no apostrophe, since the login text has no escape for it.
  auto word = [&](const char *key, const std::string &v) {
    if (v.empty()) return true;
    bool plain = v.find_first_of(" =") == std::string::npos && v[0] != '\'';
    if (!plain && v.find('\'') != std::string::npos) {
      *err = std::string("the ") + key + " cannot be sent: it holds an apostrophe and a space, '=' or a leading apostrophe";
      return false;
    }
    *text += " ";
    *text += key;
    *text += "=";
    *text += plain ? v : "'" + v + "'";
    return true;
  };
  *text = "LOGIN";
  if (login.version) *text += " VERSION=" + std::to_string(login.version);
  if (!word("DATABASE", login.database) || !word("USER", login.user) || !word("PASSWORD", login.password) ||
      !word("CHAR_SET", login.charset))
    return false;
  return true;
}

void zc_rsa_apply(uint8_t out[32], const uint8_t in[32], const uint8_t exp[32], const uint8_t mod[32]) {
  uint32_t x[8], e[8], m[8], y[8];
  for (int i = 0; i < 8; ++i) {
    auto rd = [&](const uint8_t *p) {
      return uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
             uint32_t(p[4 * i + 3]) << 24;
    };
    x[i] = rd(in);
    e[i] = rd(exp);
    m[i] = rd(mod);
  }
  mpModExp(y, x, e, m, 8);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(y[i] >> (8 * k));
}

std::string zc_ssl_login_packet(const uint8_t key[32], const std::string &text, const uint8_t e[32],
                                const uint8_t n[32]) {
  // Block 0 carries the session key, each further block 30 bytes of the
  // text (ending with its zero byte) and two zero filler bytes on top, so
  // its value stays below the 256-bit modulus.
  std::string packet;
  uint8_t out[32];
  zc_rsa_apply(out, key, e, n);
  packet.append(reinterpret_cast<char *>(out), 32);
  std::string t = text;
  t.push_back('\0');
  for (size_t off = 0; off < t.size(); off += 30) {
    uint8_t blk[32] = {};
    std::memcpy(blk, t.data() + off, std::min<size_t>(30, t.size() - off));
    zc_rsa_apply(out, blk, e, n);
    packet.append(reinterpret_cast<char *>(out), 32);
  }
  return packet;
}

bool zc_connect(ZcConn *c, const ZcLogin &login) {
  zc_close(c);
  c->last_error.clear();
  std::string text, err;
  if (!zc_login_text(login, &text, &err)) return fail(c, err);

  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::string port = std::to_string(login.port);
  int rc = getaddrinfo(login.host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return fail(c, "cannot resolve " + login.host + ": " + gai_strerror(rc));
  std::string why = "no address";
  for (addrinfo *a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Set before connecting: the window offered in the handshake follows it.
    if (login.rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &login.rcvbuf, sizeof login.rcvbuf);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      c->fd = fd;
      break;
    }
    why = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(res);
  if (c->fd < 0) return fail(c, "cannot connect to " + login.host + ":" + port + ": " + why);
  int one = 1;
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Without a receive limit the login still waits at most 60 s; the limit
  // is lifted once the server has answered it.
  timeval tv{login.timeout_s > 0 ? login.timeout_s : 60, 0};
  setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  auto bail = [&](const std::string &w) {
    std::string keep = c->last_error.empty() ? w : w + ": " + c->last_error;
    zc_close(c);
    c->last_error = keep;
    return false;
  };

  std::string packet = text;
  if (login.mode == ZC_TLS) {
    uint8_t k;
    if (!raw_send(c, "~tls~", 5) || !get_u8(c, &k)) return bail("TLS probe failed");
    if (k != 'K') return bail("TLS probe answered with byte " + std::to_string(k));
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return bail(std::string("TLS context failed: ") + tls_error_text());
    c->ssl_ctx = ctx;
    // The test tools talk to the server they were pointed at and do not
    // check its certificate; a program asks for the check.
    if (login.tls_verify) {
      const int loaded = login.tls_ca_file.empty()
                             ? SSL_CTX_set_default_verify_paths(ctx)
                             : SSL_CTX_load_verify_locations(ctx, login.tls_ca_file.c_str(), nullptr);
      if (loaded != 1) return bail(std::string("TLS trusted certificates not loaded: ") + tls_error_text());
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    SSL *ssl = SSL_new(ctx);
    if (!ssl) return bail(std::string("TLS handle failed: ") + tls_error_text());
    c->ssl = ssl;
    if (login.tls_verify) {
      // The certificate must name the host: an address or a DNS name.
      in6_addr a6;
      in_addr a4;
      const bool ip = inet_pton(AF_INET, login.host.c_str(), &a4) == 1 ||
                      inet_pton(AF_INET6, login.host.c_str(), &a6) == 1;
      const int named = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), login.host.c_str())
                           : SSL_set1_host(ssl, login.host.c_str());
      if (named != 1) return bail("TLS host name not set");
      if (!ip) SSL_set_tlsext_host_name(ssl, login.host.c_str());
    }
    SSL_set_fd(ssl, c->fd);
    if (SSL_connect(ssl) != 1) {
      const long v = SSL_get_verify_result(ssl);
      if (login.tls_verify && v != X509_V_OK)
        return bail(std::string("TLS certificate not accepted: ") + X509_verify_cert_error_string(v));
      return bail(std::string("TLS handshake failed: ") + tls_error_text());
    }
  } else if (login.mode == ZC_SSL) {
    std::string en;
    if (!raw_send(c, "~ssl~", 5) || !get_bytes(c, 64, &en)) return bail("key exchange failed");
    const uint8_t *e = reinterpret_cast<const uint8_t *>(en.data());
    const uint8_t *n = e + 32;
    uint8_t key[32];
    int rfd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = rfd >= 0 && ::read(rfd, key, 32) == 32;
    if (rfd >= 0) ::close(rfd);
    if (!ok) return bail("no random bytes for the session key");
    key[31] &= 0x3F;  // below 2^254, so below the modulus
    if (text.size() + 1 > 30 * 30) return bail("login text too long for the key exchange");
    packet = zc_ssl_login_packet(key, text, e, n);
    if (!raw_send(c, packet.data(), packet.size())) return bail("login send failed");
    c->rx = new TuringCtx();
    c->tx = new TuringCtx();
    turing_stream_init(c->rx, key, 32);
    turing_stream_init(c->tx, key, 32);
    packet.clear();
  }
  if (packet.size() > 1023) return bail("login text longer than 1023 bytes");
  if (!packet.empty() && !raw_send(c, packet.data(), packet.size())) return bail("login send failed");

  uint8_t a;
  if (!get_u8(c, &a)) return bail("login failed");
  if (a == 'N') {
    int32_t zero;
    if (!get_i32(c, &zero) || !get_u8(c, &a)) return bail("login failed");
  }
  if (a == 'F') {
    std::string t;
    if (!get_text(c, &t)) return bail("login refused");
    return bail(t);
  }
  if (a != 'K') return bail("unexpected login answer byte " + std::to_string(a));
  if (login.timeout_s <= 0) {
    timeval none{0, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
  c->proto = login.version ? login.version : 100;
  c->mode = login.mode;
  return true;
}

bool zc_read_reply(ZcConn *c, ZcReply *r) {
  *r = ZcReply{};
  for (;;) {
    uint8_t m;
    if (!get_u8(c, &m)) return false;
    switch (m) {
      case 'K':
        return true;
      case 'A':
        r->sets.emplace_back();
        if (!read_header(c, &r->sets.back())) return false;
        if (c->on_header) c->on_header(c->on_row_arg, r->sets.back());
        break;
      case 'R': {
        if (r->sets.empty()) return fail(c, "row without a column header");
        ZcResultSet &rs = r->sets.back();
        if (c->on_row) {
          std::vector<ZcValue> &row = c->row_buf;
          row.resize(rs.cols.size());
          for (ZcValue &v : row)
            if (!get_value(c, &v)) return false;
          c->on_row(c->on_row_arg, rs, row);
          break;
        }
        // The row is read in its place; a row cut short is taken back.
        std::vector<ZcValue> &row = rs.rows.emplace_back(rs.cols.size());
        for (ZcValue &v : row)
          if (!get_value(c, &v)) {
            rs.rows.pop_back();
            return false;
          }
        break;
      }
      case 'E': case 'W': {
        std::string t;
        if (!get_text(c, &t)) return false;
        if (m == 'W') {
          r->warnings.push_back(t);
        } else {
          r->failed = true;
          r->error = t;
        }
        break;
      }
      case 'M': {
        std::string t;
        if (!get_text(c, &t)) return false;
        r->messages.push_back(t);
        break;
      }
      case 'U': case 'D': {
        int32_t n;
        if (!get_i32(c, &n)) return false;
        r->counts.push_back(n);
        break;
      }
      case 'I': {
        std::string t;
        if (!get_text(c, &t)) return false;
        r->keys.push_back(t);
        if (c->proto > 301) {
          int32_t col;
          uint64_t key = 0;
          if (!get_i32(c, &col)) return false;
          if (col >= 0 && !get_be(c, 8, &key)) return false;
          r->key_cols.push_back(col);
          r->key_vals.push_back(static_cast<int64_t>(key));
        }
        break;
      }
      case 'P': case 'O': {
        ZcOutParam p;
        p.letter = static_cast<char>(m);
        if (m == 'P' && !get_i32(c, &p.index)) return false;
        if (!get_i32(c, &p.type_id)) return false;
        if (p.type_id == 1008) {
          if (c->return_cursor_id) {
            if (m == 'P') {  // the header comes twice
              uint8_t again;
              int32_t idx, tid;
              if (!get_u8(c, &again) || !get_i32(c, &idx) || !get_i32(c, &tid)) return false;
              if (again != 'P') return fail(c, "cursor parameter without its second header");
            }
            if (!read_cursor_name(c, &p)) return false;
          }
        } else if (!read_out_value(c, &p)) {
          return false;
        }
        r->outs.push_back(p);
        break;
      }
      case '$': {
        int32_t n;
        if (!get_i32(c, &n)) return false;
        if (n < 0 || n > 65535) return fail(c, "parameter count out of range");
        for (int32_t i = 0; i < n; ++i) {
          ZcPrepParam p;
          int32_t len;
          if (!get_i32(c, &len)) return false;
          if (len < 0 || len > 65535) return fail(c, "parameter name length out of range");
          if (!get_bytes(c, static_cast<size_t>(len), &p.name)) return false;
          if (p.name.size() == 1 && p.name[0] == '\0') p.name.clear();
          if (!get_i32(c, &p.position) || !get_i32(c, &p.type_id) || !get_i32(c, &p.modifier)) return false;
          r->prep.push_back(p);
        }
        break;
      }
      case '<': {
        // The statement asks for a row stream (an import function called
        // from a query, say) that this request does not carry: decline it
        // as a cancelled stream (no resume number, then the -1 in place of
        // the first length). The server fails the statement as a cancelled
        // request and the session goes on; its reply follows.
        std::string decline;
        put_be(&decline, 0, 8);
        if (!conn_send(c, std::move(decline))) return false;
        uint64_t pos = 0;
        if (!get_be(c, 8, &pos)) return false;
        std::string end;
        put_be(&end, 0xFFFFFFFFu, 4);
        if (!conn_send(c, std::move(end))) return false;
        r->warnings.push_back("the statement asked for a row stream that this request does not send; declined");
        break;
      }
      default: {
        char t[64];
        std::snprintf(t, sizeof t, "unknown reply message byte 0x%02X", m);
        return fail(c, t);
      }
    }
  }
}

bool zc_query(ZcConn *c, const std::string &sql, ZcReply *reply) { return zc_query_raw(c, sql, "", reply, nullptr); }

bool zc_query_raw(ZcConn *c, const std::string &sql, const std::string &after, ZcReply *reply, std::string *raw) {
  if (c->fd < 0) return fail(c, "not connected");
  std::string req;
  req.push_back('?');
  put_be(&req, sql.size(), 4);
  req += sql;
  req.push_back('\0');  // the one byte after the text
  put_be(&req, 0, 4);   // no parameters
  req += after;
  if (raw != nullptr) {
    // Keep what this reply consumes: drop what earlier replies left.
    c->in.erase(0, c->in_pos);
    c->in_pos = 0;
    c->keep_in = true;
  }
  const size_t start = c->in_pos;
  if (!conn_send(c, std::move(req))) {
    zc_close(c);
    return false;
  }
  const bool ok = zc_read_reply(c, reply);
  if (raw != nullptr) {
    raw->assign(c->in, start, c->in_pos - start);
    c->keep_in = false;
  }
  if (!ok) {
    std::string keep = c->last_error;
    zc_close(c);
    c->last_error = keep;
    return false;
  }
  return true;
}

bool zc_send_cancel(ZcConn *c) {
  if (c->fd < 0) return fail(c, "not connected");
  if (__atomic_load_n(&c->in_stream, __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&c->stream_cancel, true, __ATOMIC_RELEASE);
    return true;
  }
  return conn_send(c, ".");
}

ZcParam zc_int_param(int32_t v) {
  ZcParam p;
  p.type_id = 5;
  put_be(&p.bytes, static_cast<uint32_t>(v), 4);
  return p;
}

ZcParam zc_text_param(const std::string &s) {
  ZcParam p;
  p.type_id = 30;
  p.bytes = s;
  return p;
}

std::string zc_request_bytes(int proto, const std::string &sql, const std::vector<std::vector<ZcParam>> &rows) {
  std::string req;
  req.push_back('?');
  put_be(&req, sql.size(), 4);
  req += sql;
  req.push_back('\0');
  if (rows.empty() || rows[0].empty()) {
    put_be(&req, 0, 4);
    return req;
  }
  const size_t per = rows[0].size();
  put_be(&req, (static_cast<uint64_t>(rows.size()) << 16) | per, 4);
  for (const ZcParam &p : rows[0]) {
    put_be(&req, 0, 2);  // no name
    put_be(&req, 0, 2);  // input
    put_be(&req, static_cast<uint16_t>(p.type_id), 2);
    put_be(&req, p.null ? 0 : p.bytes.size(), 4);
    if (!p.null) req += p.bytes;
  }
  for (size_t r = 1; r < rows.size(); ++r) {
    std::string block;
    for (const ZcParam &p : rows[r]) {
      if (proto >= 301) block.push_back(static_cast<char>(p.type_id));
      put_be(&block, p.null ? 0 : p.bytes.size(), 4);
      if (!p.null) block += p.bytes;
    }
    put_be(&req, block.size(), 4);
    req += block;
  }
  return req;
}

bool zc_query_params(ZcConn *c, const std::string &sql, const std::vector<std::vector<ZcParam>> &rows,
                     ZcReply *reply) {
  if (c->fd < 0) return fail(c, "not connected");
  for (const auto &row : rows)
    if (row.size() != rows[0].size()) return fail(c, "parameter rows of different sizes");
  if (!conn_send(c, zc_request_bytes(c->proto, sql, rows))) {
    zc_close(c);
    return false;
  }
  if (!zc_read_reply(c, reply)) {
    std::string keep = c->last_error;
    zc_close(c);
    c->last_error = keep;
    return false;
  }
  return true;
}

void zc_close(ZcConn *c) {
  if (c->ssl) {
    SSL_free(static_cast<SSL *>(c->ssl));
    c->ssl = nullptr;
  }
  if (c->ssl_ctx) {
    SSL_CTX_free(static_cast<SSL_CTX *>(c->ssl_ctx));
    c->ssl_ctx = nullptr;
  }
  delete c->rx;
  delete c->tx;
  c->rx = c->tx = nullptr;
  if (c->fd >= 0) ::close(c->fd);
  c->fd = -1;
  c->in.clear();
  c->in_pos = 0;
}

const char *zc_type_name(int32_t t) {
  switch (t) {
    case 1: return "NULL";
    case 2: return "BOOLEAN";
    case 3: return "TINYINT";
    case 4: return "SMALLINT";
    case 5: return "INTEGER";
    case 6: return "BIGINT";
    case 7: return "NUMERIC";
    case 8: return "FLOAT";
    case 9: return "DOUBLE";
    case 10: return "DATE";
    case 11: return "TIME";
    case 12: return "TIME WITH TIME ZONE";
    case 13: return "DATETIME";
    case 14: return "DATETIME WITH TIME ZONE";
    case 15: return "INTERVAL YEAR";
    case 16: return "INTERVAL YEAR TO MONTH";
    case 17: return "INTERVAL MONTH";
    case 18: return "INTERVAL DAY";
    case 19: return "INTERVAL DAY TO HOUR";
    case 20: return "INTERVAL HOUR";
    case 21: return "INTERVAL DAY TO MINUTE";
    case 22: return "INTERVAL HOUR TO MINUTE";
    case 23: return "INTERVAL MINUTE";
    case 24: return "INTERVAL DAY TO SECOND";
    case 25: return "INTERVAL HOUR TO SECOND";
    case 26: return "INTERVAL MINUTE TO SECOND";
    case 27: return "INTERVAL SECOND";
    case 30: return "CHAR";
    case 32: return "CLOB";
    case 33: return "BINARY";
    case 34: return "BLOB";
    default: return "?";
  }
}

namespace {

// A bit string in either result form as its 0/1 text: the text form is
// already "0"/"1" characters; the binary form is a 4-byte big-endian bit
// count n, then (n + 7) / 8 bytes holding the bits right-aligned. Bytes
// that are neither come back as they are.
std::string bits_text(const std::string &b) {
  if (b.find_first_not_of("01") == std::string::npos) return b;
  if (b.size() == 1 && b[0] == '\0') return "";  // the empty text form
  if (b.size() < 4) return b;
  const uint64_t n = static_cast<uint64_t>(be_int(b, 0, 4)) & 0xFFFFFFFFu;
  const uint64_t db = (n + 7) / 8;
  if (b.size() != 4 + db) return b;
  std::string out(n, '0');
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t r = n - 1 - i;
    if ((static_cast<unsigned char>(b[4 + db - 1 - r / 8]) >> (r % 8)) & 1) out[i] = '1';
  }
  return out;
}

}  // namespace

std::string zc_value_text(int32_t t, const ZcValue &v) {
  if (v.null) return "NULL";
  const std::string &b = v.bytes;
  const size_t n = b.size();
  switch (t) {
    case 2:
      if (n == 1 && (b[0] == 'T' || b[0] == 'F')) return b[0] == 'T' ? "true" : "false";
      break;
    case 3:
      if (n == 1) return std::to_string(static_cast<int8_t>(b[0]));
      break;
    case 4:
      if (n == 2) return std::to_string(be_int(b, 0, 2));
      break;
    case 5:
      if (n == 4) return std::to_string(be_int(b, 0, 4));
      break;
    case 6:
      if (n == 8) return std::to_string(be_int(b, 0, 8));
      break;
    case 8:
      if (n == 4) {
        uint32_t u = static_cast<uint32_t>(be_int(b, 0, 4));
        float f;
        std::memcpy(&f, &u, 4);
        return shortest(f);
      }
      break;
    case 9:
      if (n == 8) {
        uint64_t u = static_cast<uint64_t>(be_int(b, 0, 8));
        double d;
        std::memcpy(&d, &u, 8);
        return shortest(d);
      }
      break;
    case 10:
      if (n == 4) return date_text(be_int(b, 0, 4));
      break;
    case 11:
      if (n == 4) return time_text(be_int(b, 0, 4), 1000, 3);
      break;
    case 12:  // utc_ms and the zone: the local time of day, then the zone ('-00:00' for 0)
      if (n == 6) {
        const int64_t zone = be_int(b, 4, 2), day_ms = 86400LL * 1000;
        const int64_t local = be_int(b, 0, 4) + zone * 60000;
        const int64_t a = zone < 0 ? -zone : zone;
        char z[48];
        std::snprintf(z, sizeof z, "%c%02lld:%02lld", zone > 0 ? '+' : '-', static_cast<long long>(a / 60),
                      static_cast<long long>(a % 60));
        return time_text(local - floor_div(local, day_ms) * day_ms, 1000, 3) + z;
      }
      break;
    case 13:  // binary DATETIME goes out in milliseconds
      if (n == 8) return datetime_ms_text(be_int(b, 0, 8));
      break;
    case 14:  // the UTC instant in microseconds, then the zone
      if (n == 10) return datetimez_text(be_int(b, 0, 8), be_int(b, 8, 2));
      break;
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
      if (n == 4) return interval_text(t, be_int(b, 0, 4));
      break;
    case 24: case 25: case 26: case 27:
      if (n == 8) return interval_text(t, be_int(b, 0, 8));
      break;
    case 7: case 30: case 32:
      // The empty string comes as one zero byte, told apart from NULL.
      if (n == 1 && b[0] == '\0') return "";
      return b;
    case 33: case 34:
      return hex_text(b);
    case 62: case 63:  // BIT, VARBIT: the text form as it is, the binary form as its 0/1 text
      return bits_text(b);
    default:
      break;
  }
  // A form this client does not know, or a length that does not fit: the
  // bytes as text when printable, else in hex.
  for (unsigned char ch : b)
    if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') return "0x" + hex_text(b);
  return b;
}

void zc_value_append(int32_t t, const ZcValue &v, std::string *out) {
  if (v.null) {
    *out += "NULL";
    return;
  }
  const std::string &b = v.bytes;
  const size_t n = b.size();
  char buf[24];
  auto num = [&](int64_t x) {
    const char *end = std::to_chars(buf, buf + sizeof buf, x).ptr;
    out->append(buf, static_cast<size_t>(end - buf));
  };
  switch (t) {
    case 3:
      if (n == 1) return num(static_cast<int8_t>(b[0]));
      break;
    case 4:
      if (n == 2) return num(be_int(b, 0, 2));
      break;
    case 5:
      if (n == 4) return num(be_int(b, 0, 4));
      break;
    case 6:
      if (n == 8) return num(be_int(b, 0, 8));
      break;
    case 7: case 30: case 32:
      if (n == 1 && b[0] == '\0') return;  // the empty string
      out->append(b);
      return;
    case 10:
      if (n == 4) {
        int y;
        unsigned m, d;
        days_to_civil(be_int(b, 0, 4), &y, &m, &d);
        if (y < 1 || y > 9999) break;  // the general form: BC and long years
        char *p = buf;
        *p++ = static_cast<char>('0' + y / 1000);
        *p++ = static_cast<char>('0' + y / 100 % 10);
        *p++ = static_cast<char>('0' + y / 10 % 10);
        *p++ = static_cast<char>('0' + y % 10);
        *p++ = '-';
        *p++ = static_cast<char>('0' + m / 10);
        *p++ = static_cast<char>('0' + m % 10);
        *p++ = '-';
        *p++ = static_cast<char>('0' + d / 10);
        *p++ = static_cast<char>('0' + d % 10);
        out->append(buf, static_cast<size_t>(p - buf));
        return;
      }
      break;
    default:
      break;
  }
  *out += zc_value_text(t, v);
}

// ---- streams of IMPORT and LOAD --------------------------------------------------------

namespace {

// Reads what the server has sent so far without waiting.
bool fill_ready(ZcConn *c) {
  for (;;) {
    bool ready = c->ssl != nullptr && SSL_pending(static_cast<SSL *>(c->ssl)) > 0;
    if (!ready) {
      pollfd p{c->fd, POLLIN, 0};
      int r = ::poll(&p, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      ready = r > 0;
    }
    if (!ready) return true;
    const size_t have = c->in.size() - c->in_pos;
    if (!fill(c, have + 1)) return false;
  }
}

// Hands every complete 'W' at the front of the unread bytes to the caller;
// true when something else stands there (the statement has ended).
bool take_warnings(ZcConn *c, const ZcStreamCalls &calls, int *count) {
  for (;;) {
    const size_t avail = c->in.size() - c->in_pos;
    if (avail == 0) return false;
    if (c->in[c->in_pos] != 'W') return true;
    if (avail < 5) return false;
    const auto *b = reinterpret_cast<const unsigned char *>(c->in.data() + c->in_pos + 1);
    const uint32_t t = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    if (avail < 5 + static_cast<size_t>(t)) return false;
    std::string body = c->in.substr(c->in_pos + 5, t);
    c->in_pos += 5 + t;
    const size_t nul = body.find('\0');
    std::string msg = nul == std::string::npos ? body : body.substr(0, nul);
    std::string row = nul == std::string::npos ? std::string() : body.substr(nul + 1);
    (*count)++;
    if (calls.on_warning) calls.on_warning(msg, row);
  }
}

// Sends the request and, on '<', the number and reads the position; false
// in *exchanged when the server answered otherwise (its reply is read).
bool stream_begin(ZcConn *c, const std::string &sql, int64_t import_no, const ZcStreamCalls &calls, ZcReply *reply,
                  bool *exchanged) {
  *exchanged = false;
  *reply = ZcReply{};
  if (c->fd < 0) return fail(c, "not connected");
  std::string req;
  req.push_back('?');
  put_be(&req, sql.size(), 4);
  req += sql;
  req.push_back('\0');
  put_be(&req, 0, 4);
  if (!conn_send(c, std::move(req))) {
    zc_close(c);
    return false;
  }
  if (!fill(c, 1)) return false;
  if (c->in[c->in_pos] != '<') return zc_read_reply(c, reply);
  c->in_pos++;
  std::string num;
  put_be(&num, static_cast<uint64_t>(import_no), 8);
  if (!conn_send(c, std::move(num))) return false;
  uint64_t pos = 0;
  if (!get_be(c, 8, &pos)) return false;
  *exchanged = true;
  if (calls.on_position) calls.on_position(static_cast<int64_t>(pos));
  return true;
}

// In place of the closing 0: the stream was cancelled.
constexpr uint32_t kStreamAbort = 0xFFFFFFFFu;  // i32 -1

// Bytes of rows the kernel may hold unsent while a stream runs. A cancel
// reaches the server only behind the rows already queued, which it still
// stores one by one; without a cap the send buffer grows to megabytes and
// the cancel waits seconds behind them. A few round trips' worth keeps the
// loopback stream as fast.
constexpr int kStreamUnsentBytes = 128 * 1024;

// Marks the connection as streaming rows for its lifetime (see ZcConn) and
// caps its unsent bytes meanwhile (0 gives the system's setting back).
struct StreamMark {
  ZcConn *c;
  explicit StreamMark(ZcConn *conn) : c(conn) {
    __atomic_store_n(&c->stream_cancel, false, __ATOMIC_RELEASE);
    __atomic_store_n(&c->in_stream, true, __ATOMIC_RELEASE);
    set_unsent_cap(kStreamUnsentBytes);
  }
  ~StreamMark() {
    set_unsent_cap(0);
    __atomic_store_n(&c->in_stream, false, __ATOMIC_RELEASE);
    __atomic_store_n(&c->stream_cancel, false, __ATOMIC_RELEASE);
  }
  void set_unsent_cap(int bytes) {
    if (c->fd >= 0) setsockopt(c->fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
  }
  StreamMark(const StreamMark &) = delete;
  StreamMark &operator=(const StreamMark &) = delete;
};

// Before the next row or piece: whether the stream is to end as cancelled
// (the wait hook may cancel it now); *gone when the hook gave up.
bool stream_cancelled(ZcConn *c, bool *gone) {
  *gone = c->on_wait != nullptr && !c->on_wait(c, c->on_wait_arg);
  if (*gone) fail(c, "interrupted");
  return __atomic_load_n(&c->stream_cancel, __ATOMIC_ACQUIRE);
}

// The closing 0 (or the abort record) and the replies; warnings among them
// go to the caller.
bool stream_end(ZcConn *c, std::string *out, const ZcStreamCalls &calls, ZcReply *reply, bool cancel = false) {
  // Once the stream is closed a cancel goes out as the byte again.
  __atomic_store_n(&c->in_stream, false, __ATOMIC_RELEASE);
  put_be(out, cancel ? kStreamAbort : 0, 4);
  if (!conn_send(c, std::move(*out))) return false;
  out->clear();
  int n = 0;
  for (;;) {
    if (!fill(c, 1)) return false;
    if (!fill_ready(c)) return false;
    if (take_warnings(c, calls, &n)) break;
    if (c->in.size() - c->in_pos < 5 && !fill(c, c->in.size() - c->in_pos + 1)) return false;
    const size_t avail = c->in.size() - c->in_pos;
    if (avail >= 5 && c->in[c->in_pos] == 'W') {
      const auto *b = reinterpret_cast<const unsigned char *>(c->in.data() + c->in_pos + 1);
      const uint32_t t = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
      if (!fill(c, 5 + static_cast<size_t>(t))) return false;
    }
  }
  return zc_read_reply(c, reply);
}

}  // namespace

bool zc_import_stream(ZcConn *c, const std::string &sql, int64_t import_no,
                      const std::function<bool(std::string *row)> &next_row, const ZcStreamCalls &calls,
                      ZcReply *reply) {
  bool exchanged = false;
  if (!stream_begin(c, sql, import_no, calls, reply, &exchanged)) return false;
  if (!exchanged) return true;
  StreamMark mark(c);
  constexpr size_t kChunk = 32768;
  std::string out, row;
  int warnings = 0;
  bool ended = false, cancel = false, gone = false;
  while (!ended && !(cancel = stream_cancelled(c, &gone)) && !gone && next_row(&row)) {
    put_be(&out, row.size(), 4);
    out += row;
    if (out.size() >= kChunk) {
      if (!conn_send(c, std::move(out))) return false;
      out.clear();
      if (!fill_ready(c)) return false;
      ended = take_warnings(c, calls, &warnings);
    }
  }
  if (ended) {
    if (!out.empty() && !conn_send(c, std::move(out))) return false;
    return zc_read_reply(c, reply);
  }
  if (gone) return false;
  // The rows gathered but not sent are of no use to a cancelled stream.
  if (cancel) out.clear();
  return stream_end(c, &out, calls, reply, cancel);
}

bool zc_load_stream(ZcConn *c, const std::string &sql, int64_t import_no,
                    const std::function<bool(std::string *piece, int32_t *rows)> &next_piece,
                    const ZcStreamCalls &calls, ZcReply *reply) {
  bool exchanged = false;
  if (!stream_begin(c, sql, import_no, calls, reply, &exchanged)) return false;
  if (!exchanged) return true;
  StreamMark mark(c);
  std::string out, piece;
  int warnings = 0;
  bool ended = false, cancel = false, gone = false;
  int32_t rows = 0;
  while (!ended && warnings == 0 && !(cancel = stream_cancelled(c, &gone)) && !gone && next_piece(&piece, &rows)) {
    if (rows <= 0) continue;
    put_be(&out, static_cast<uint32_t>(rows), 4);
    put_be(&out, piece.size(), 4);
    out += piece;
    if (!conn_send(c, std::move(out))) return false;
    out.clear();
    if (!fill_ready(c)) return false;
    ended = take_warnings(c, calls, &warnings);
  }
  if (ended) return zc_read_reply(c, reply);
  if (gone) return false;
  return stream_end(c, &out, calls, reply, cancel);
}
