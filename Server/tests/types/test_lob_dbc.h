// A connection record for tests of the value writers and the parameter
// reader: everything sent is captured, reads come from a prepared byte string.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/error.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "test_raised.h"

namespace lobtest {

struct TestConn {
  DBC dbc{};
  std::string out;
  std::string in;
  size_t pos = 0;
  int flushes = 0;

  static TestConn *self(DBC *d) { return static_cast<TestConn *>(d->user_data); }
  static void send(DBC *d, const void *p, int n) { self(d)->out.append(static_cast<const char *>(p), n); }
  static void flush(DBC *d) { self(d)->flushes++; }
  static void read(DBC *d, void *p, int n) {
    TestConn *s = self(d);
    if (n < 0 || s->pos + static_cast<size_t>(n) > s->in.size()) zp_raise(ZP_NETER, 572, "end of input");
    std::memcpy(p, s->in.data() + s->pos, static_cast<size_t>(n));
    s->pos += static_cast<size_t>(n);
  }
  static bool has_input(DBC *d) { return self(d)->pos < self(d)->in.size(); }

  TestConn() {
    static const DBCOps ops = {DbcOp<send>::call, DbcOp<flush>::call};
    static const DBCReqOps req = {DbcOp<read>::call, nullptr, nullptr, DbcOp<has_input>::call};
    dbc.ops = &ops;
    dbc.req_ops = &req;
    dbc.user_data = this;
    dbc.proto_ver = 302;
  }
};

// Big-endian pieces of expected byte strings.
inline std::string be32(uint32_t x) {
  char b[4] = {static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
               static_cast<char>(x)};
  return std::string(b, 4);
}
inline std::string be16(uint16_t x) {
  char b[2] = {static_cast<char>(x >> 8), static_cast<char>(x)};
  return std::string(b, 2);
}
inline std::string be64(uint64_t x) { return be32(static_cast<uint32_t>(x >> 32)) + be32(static_cast<uint32_t>(x)); }
inline std::string bytes(const char *s, size_t n) { return std::string(s, n); }

// Sets the thread's database and client character sets for one test.
struct CsetScope {
  const CharSet *db_saved, *cl_saved;
  CsetScope(const CharSet *db, const CharSet *cl) {
    Thd *t = curr_thd();
    db_saved = t->work_cset;
    cl_saved = t->sess_cset;
    t->work_cset = db;
    t->sess_cset = cl;
  }
  ~CsetScope() {
    Thd *t = curr_thd();
    t->work_cset = db_saved;
    t->sess_cset = cl_saved;
  }
};

}  // namespace lobtest
