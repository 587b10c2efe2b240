// LOB values over the client protocol: BLOB and CLOB parameters of 1 MB
// sent in the request (types 34 and 32), a 20 MB BLOB uploaded by the
// client in 1 MiB chunks after the server's 'S' (type 44), each read back
// byte for byte, the uploaded LOB freed after its row's delete; then GET LOB of a locator returned with LOB_RET on: an
// empty range, 100,000 bytes in pieces of 65536 and 34464, a range past the
// end, a CLOB range ending inside a 3-byte UTF-8 character, and damaged
// locators; a user with SELECT on some columns only reads through GET LOB
// the large objects of those columns alone.
#include <sys/socket.h>

#include <cstring>
#include <random>

#include "prog_util.h"

using namespace prog;

namespace {

constexpr size_t kMiB = 1u << 20;

// Reads and writes the connection's socket directly, for the exchanges the
// client library does not speak (the upload, GET LOB's pieces). Bytes the
// library already holds are taken first.
struct RawConn {
  ZcConn *c;
  bool send_all(const std::string &b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t k = ::send(c->fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      off += static_cast<size_t>(k);
    }
    return true;
  }
  bool read(void *dst, size_t n) {
    char *p = static_cast<char *>(dst);
    while (n > 0 && c->in_pos < c->in.size()) {
      *p++ = c->in[c->in_pos++];
      n--;
    }
    while (n > 0) {
      ssize_t k = ::recv(c->fd, p, n, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  bool i32(int32_t *x) {
    unsigned char b[4];
    if (!read(b, 4)) return false;
    *x = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                              static_cast<uint32_t>(b[2]) << 8 | b[3]);
    return true;
  }
  bool i16(int16_t *x) {
    unsigned char b[2];
    if (!read(b, 2)) return false;
    *x = static_cast<int16_t>(b[0] << 8 | b[1]);
    return true;
  }
  bool bytes(size_t n, std::string *out) {
    out->assign(n, '\0');
    return n == 0 || read(out->data(), n);
  }
};

// One stored value read back whole: the single value of the statement.
bool fetch_value(ZcConn *c, const std::string &sql, std::string *out) {
  ZcReply r;
  if (!run(c, sql, &r)) return false;
  if (r.failed || r.sets.empty() || r.sets[0].rows.size() != 1) {
    fail(sql + ": " + (r.failed ? r.error : "no single row"));
    return false;
  }
  *out = r.sets[0].rows[0][0].bytes;
  return true;
}

void check_same(const std::string &what, const std::string &got, const std::string &want) {
  if (got == want) return;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  fail(what + ": " + std::to_string(got.size()) + " bytes back for " + std::to_string(want.size()) +
       ", first difference at " + std::to_string(at));
}

// ---- values in the request and uploaded ---------------------------------------------

void parameters(ZcConn *c) {
  const std::string blob = random_bytes(kMiB, 7);
  std::string clob(kMiB, 'x');
  for (size_t i = 0; i < clob.size(); i++) clob[i] = static_cast<char>('a' + (i * 7 + i / 997) % 26);
  ZcParam id{5, be32(1)}, pb{34, blob}, pc{32, clob};
  ZcReply r;
  if (!zc_query_params(c, "INSERT INTO lw_t VALUES (?, ?, ?)", {{id, pb, pc}}, &r)) return fail("1 MB parameters: " + c->last_error);
  if (r.failed) return fail("1 MB parameters: " + r.error);
  std::string got;
  if (fetch_value(c, "SELECT b FROM lw_t WHERE id = 1", &got)) check_same("1 MB BLOB parameter", got, blob);
  if (fetch_value(c, "SELECT c FROM lw_t WHERE id = 1", &got)) check_same("1 MB CLOB parameter", got, clob);
}

// Contract: the request carries an 8-byte handle of type 44; the server
// answers 'S' and the handle, the client sends 20 chunks of 1 MiB and the
// length 0, then reads the statement's reply.
void upload(ZcConn *c, const std::string &value) {
  const std::string handle = "UPLOAD20";
  ZcParam id{5, be32(2)}, ph{44, handle}, pc{32, "uploaded"};
  RawConn raw{c};
  if (!raw.send_all(zc_request_bytes(c->proto, "INSERT INTO lw_t VALUES (?, ?, ?)", {{id, ph, pc}})))
    return fail("upload: request not sent");
  std::string ask;
  if (!raw.bytes(9, &ask)) return fail("upload: no answer to the request");
  if (ask != "S" + handle) return fail("upload: expected 'S' and the handle, got byte " + std::to_string(ask[0]));
  for (size_t off = 0; off < value.size(); off += kMiB) {
    const std::string piece = value.substr(off, kMiB);
    if (!raw.send_all(be32(static_cast<uint32_t>(piece.size())) + piece)) return fail("upload: chunk not sent");
  }
  if (!raw.send_all(be32(0))) return fail("upload: end not sent");
  ZcReply r;
  if (!zc_read_reply(c, &r)) return fail("upload: no reply: " + c->last_error);
  if (r.failed) return fail("upload: " + r.error);
  std::string got;
  if (fetch_value(c, "SELECT b FROM lw_t WHERE id = 2", &got)) check_same("20 MB upload", got, value);
  ZcReply n;
  if (run(c, "SELECT LENGTH(b) FROM lw_t WHERE id = 2", &n) && !n.failed && !n.sets.empty() &&
      zc_value_text(n.sets[0].cols[0].type_id, n.sets[0].rows[0][0]) != std::to_string(value.size()))
    fail("20 MB upload: LENGTH is " + zc_value_text(n.sets[0].cols[0].type_id, n.sets[0].rows[0][0]));
  // With 1 MiB chunks the value fills a chain of several global stores.
  const std::string chain =
      "SELECT COUNT(*) FROM SYS_GSTORES g, SYS_LOBS l, SYS_TABLES t WHERE t.TABLE_NAME = 'LW_T' AND "
      "l.DB_ID = t.DB_ID AND l.TABLE_ID = t.TABLE_ID AND l.COL_NO = 1 AND g.HEAD_NO = l.LOB_GSTOS";
  ZcReply g;
  if (run(c, chain, &g) && (g.failed || g.sets.empty() || g.sets[0].rows.empty() ||
                            std::atoi(zc_value_text(g.sets[0].cols[0].type_id, g.sets[0].rows[0][0]).c_str()) < 3))
    fail("20 MB upload: the BLOB column's chain holds fewer than three global stores " +
         (g.failed || g.sets.empty() || g.sets[0].rows.empty() ? g.error
                                                                : zc_value_text(g.sets[0].cols[0].type_id, g.sets[0].rows[0][0])));
}

// The sum of the change numbers of the local stores of the BLOB column's
// LOB store chain; -1 when it cannot be read.
long long chain_lsn(ZcConn *c) {
  const std::string q =
      "SELECT SUM(s.LSN) FROM SYS_STORES s, SYS_GSTORES g, SYS_LOBS l, SYS_TABLES t WHERE t.TABLE_NAME = 'LW_T' AND "
      "l.DB_ID = t.DB_ID AND l.TABLE_ID = t.TABLE_ID AND l.COL_NO = 1 AND g.HEAD_NO = l.LOB_GSTOS AND "
      "s.GSTO_NO = g.GSTO_NO";
  ZcReply r;
  if (!run(c, q, &r) || r.failed || r.sets.empty() || r.sets[0].rows.empty()) {
    fail("change numbers of the LOB stores: " + r.error);
    return -1;
  }
  return std::atoll(zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]).c_str());
}

// Contract: a deleted row's LOB is freed once the delete has committed and
// no older snapshot remains: the LOB stores change again without another
// statement touching them (polled for up to two minutes).
void freed_after_delete(ZcConn *c) {
  const long long before = chain_lsn(c);
  if (before < 0) return;
  expect_ok(c, "DELETE FROM lw_t WHERE id = 2");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const long long now = chain_lsn(c);
    if (now < 0) return;
    if (now > before) return;
    if (std::chrono::steady_clock::now() > end) return fail("the deleted 20 MB LOB was not freed within two minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// ---- GET LOB ----------------------------------------------------------------------

struct Piece {
  int32_t src = 0;
  std::string data;
};
struct LobReply {
  bool ok = false;  // header, row and end mark read
  std::string col;
  int32_t type = 0;
  std::vector<Piece> pieces;
  std::string error;  // an 'E' instead
};

// Sends GET LOB and reads its reply: 'A' with one column, 'R', pieces up to
// an i32 0, then 'K'; or 'E' and 'K'.
LobReply get_lob(ZcConn *c, const std::string &locator, long off, long limit) {
  LobReply out;
  RawConn raw{c};
  const std::string sql = "GET LOB '" + locator + "' OFFSET " + std::to_string(off) + " LIMIT " + std::to_string(limit);
  if (!raw.send_all(zc_request_bytes(c->proto, sql, {}))) {
    fail(sql + ": not sent");
    return out;
  }
  for (;;) {
    char m;
    if (!raw.read(&m, 1)) {
      fail(sql + ": connection lost");
      return out;
    }
    if (m == 'K') return out;
    if (m == 'E' || m == 'W' || m == 'M') {
      int32_t n;
      std::string t;
      if (!raw.i32(&n) || n < 0 || !raw.bytes(static_cast<size_t>(n), &t)) {
        fail(sql + ": message cut short");
        return out;
      }
      if (m == 'E') out.error = t;
      continue;
    }
    if (m == 'A') {
      int32_t cols, mod, flags;
      if (!raw.i32(&cols) || cols != 1) {
        fail(sql + ": expected one column");
        return out;
      }
      for (int k = 0; k < 4; k++) {
        int16_t len;
        std::string name;
        if (!raw.i16(&len) || len < 0 || !raw.bytes(static_cast<size_t>(len), &name)) {
          fail(sql + ": header cut short");
          return out;
        }
        if (k == 2) out.col = name;
      }
      if (!raw.i32(&out.type) || !raw.i32(&mod) || !raw.i32(&flags)) {
        fail(sql + ": header cut short");
        return out;
      }
      continue;
    }
    if (m == 'R') {
      for (;;) {
        Piece p;
        int32_t len;
        if (!raw.i32(&p.src)) {
          fail(sql + ": piece cut short");
          return out;
        }
        if (p.src == 0) break;
        if (!raw.i32(&len) || len < 0 || !raw.bytes(static_cast<size_t>(len), &p.data)) {
          fail(sql + ": piece cut short");
          return out;
        }
        out.pieces.push_back(p);
      }
      out.ok = true;
      continue;
    }
    fail(sql + ": unexpected reply byte " + std::to_string(static_cast<unsigned char>(m)));
    return out;
  }
}

// The locator of the single stored value the statement returns (LOB_RET on).
std::string locator_of(ZcConn *c, const std::string &sql) {
  std::string desc;
  if (!fetch_value(c, sql, &desc)) return "";
  if (desc.size() < 13) {
    fail(sql + ": not a locator: " + desc.substr(0, 20));
    return "";
  }
  return desc.substr(0, 13);
}

void getlob(ZcConn *c, const std::string &blob) {
  expect_ok(c, "SET LOB_RET ON");
  const std::string loc = locator_of(c, "SELECT b FROM lw_t WHERE id = 3");
  const std::string cloc = locator_of(c, "SELECT c FROM lw_t WHERE id = 3");
  expect_ok(c, "SET LOB_RET OFF");
  if (loc.empty() || cloc.empty()) return;

  LobReply r = get_lob(c, loc, 0, 0);
  expect(r.ok && r.error.empty() && r.pieces.empty(), "LIMIT 0: header, row and the end mark only");
  expect(r.col == "LOBDATA" && r.type == 33, "GET LOB of a BLOB answers LOBDATA of type 33, got " + r.col + " " +
                                                 std::to_string(r.type));

  r = get_lob(c, loc, 0, 100000);
  if (!r.ok || r.pieces.size() != 2) {
    fail("100,000 bytes: expected two pieces, got " + std::to_string(r.pieces.size()) + " " + r.error);
  } else {
    expect(r.pieces[0].src == 65536 && r.pieces[0].data.size() == 65536, "first piece of 65536 bytes");
    expect(r.pieces[1].src == 34464 && r.pieces[1].data.size() == 34464, "second piece of 34464 bytes");
    check_same("100,000 bytes", r.pieces[0].data + r.pieces[1].data, blob.substr(0, 100000));
  }

  r = get_lob(c, loc, static_cast<long>(blob.size()) - 10, 100);
  std::string tail;
  for (const Piece &p : r.pieces) tail += p.data;
  expect(r.ok, "a range past the end is answered");
  check_same("a range past the end", tail, blob.substr(blob.size() - 10));

  // The CLOB holds 'a' then 3-byte characters: bytes 1 to 7 end inside the
  // third character, so only two whole characters (7 bytes with the 'a') go.
  r = get_lob(c, cloc, 0, 8);
  std::string text;
  int32_t src = 0;
  for (const Piece &p : r.pieces) {
    text += p.data;
    src += p.src;
  }
  expect(r.ok && r.col == "CLOBDATA", "GET LOB of a CLOB answers CLOBDATA");
  expect(text == "a\xE4\xB8\xAD\xE4\xB8\xAD" && src == 7, "a CLOB range ends on a whole character, got " +
                                                              std::to_string(text.size()) + " bytes");

  // A damaged locator: another position (a unit past the chunk), a letter
  // that names no type, and the padding gone.
  std::string bad = loc;
  bad[5] = '/';
  for (const std::string &l : {bad, "X" + loc.substr(1), loc.substr(0, 12) + "A"}) {
    r = get_lob(c, l, 0, 10);
    expect(!r.ok && r.error.find("31286") != std::string::npos,
           "damaged locator " + l + ": expected 1286, got " + (r.ok ? std::string("data") : r.error));
  }
}

// A user granted SELECT on some columns only reads, through GET LOB, the
// large objects of those columns and of no other: the locators come from
// the owner's rows, so only the request's own check stands in the way.
void column_grants(ZcConn *c, const Args &a) {
  expect_ok(c, "CREATE TABLE lw_cols (id INT, pub BLOB, priv BLOB)");
  // Values long enough to be answered by locator.
  const std::string pub_v = random_bytes(100000, 21), priv_v = random_bytes(100000, 22);
  ZcParam id{5, be32(1)}, pb{34, pub_v}, pp{34, priv_v};
  ZcReply ins;
  if (!zc_query_params(c, "INSERT INTO lw_cols VALUES (?, ?, ?)", {{id, pb, pp}}, &ins) || ins.failed)
    fail("column grants: insert: " + (ins.failed ? ins.error : c->last_error));
  expect_ok(c, "CREATE USER LW_COL IDENTIFIED BY 'Lwc_1234ab'");
  expect_ok(c, "GRANT SELECT (id, pub) ON lw_cols TO LW_COL");
  expect_ok(c, "SET LOB_RET ON");
  const std::string pub = locator_of(c, "SELECT pub FROM lw_cols");
  const std::string priv = locator_of(c, "SELECT priv FROM lw_cols");
  expect_ok(c, "SET LOB_RET OFF");
  ZcLogin l = login_of(a);
  l.user = "LW_COL";
  l.password = "Lwc_1234ab";
  ZcConn u;
  if (pub.empty() || priv.empty() || !zc_connect(&u, l)) {
    fail("column grants: no locators or no login of LW_COL: " + u.last_error);
  } else {
    LobReply r = get_lob(&u, priv, 0, 10);
    expect(!r.ok && r.error.find("31286") != std::string::npos,
           "a column not granted: expected 1286, got " + (r.ok ? std::string("data") : r.error));
    r = get_lob(&u, pub, 0, 10);
    std::string got;
    for (const Piece &p : r.pieces) got += p.data;
    expect(r.ok, "a granted column's LOB is served, got " + r.error);
    if (r.ok) check_same("a granted column's LOB", got, pub_v.substr(0, 10));
    expect_ok(c, "REVOKE SELECT (pub) ON lw_cols FROM LW_COL");
    r = get_lob(&u, pub, 0, 10);
    expect(!r.ok && r.error.find("31286") != std::string::npos,
           "a revoked column: expected 1286, got " + (r.ok ? std::string("data") : r.error));
    zc_close(&u);
  }
  wait_sessions_gone(c, "LW_COL");
  expect_ok(c, "DROP USER LW_COL");
  expect_ok(c, "DROP TABLE lw_cols");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "lob_wire", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE TABLE lw_t (id INT PRIMARY KEY, b BLOB, c CLOB)");
  parameters(&c);
  const std::string big = random_bytes(20 * kMiB, 11);
  upload(&c, big);
  freed_after_delete(&c);
  // A value for GET LOB: 200,000 random bytes, and a CLOB of 'a' and 3-byte
  // characters.
  const std::string blob = big.substr(0, 200000);
  std::string clob = "a";
  for (int i = 0; i < 400; i++) clob += "\xE4\xB8\xAD";
  ZcParam id{5, be32(3)}, pb{34, blob}, pc{32, clob};
  ZcReply r;
  if (!zc_query_params(&c, "INSERT INTO lw_t VALUES (?, ?, ?)", {{id, pb, pc}}, &r) || r.failed)
    fail("GET LOB value: " + (r.failed ? r.error : c.last_error));
  else
    getlob(&c, blob);
  expect_ok(&c, "DROP TABLE lw_t");
  column_grants(&c, a);
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
