// LOB stored layouts and the LOB lets of a local store: unit sizes,
// positions and unit counts; the allocation bit map; control records and
// data units with their versions; index units; the data services 32 and 33.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "loblet_test_fixture.h"
#include "rpc_pipe_double.h"
#include "storage/lob_layout.h"
#include "storage/loblet.h"

namespace {

// Reference values (Python):
//   L = (b - 12) // 4; D = L - 16; N = D // 8
//   units(n) = -(-(n + 120) // D)
//   maxlen = min(2**32 - 1, (8 + N + N**2 + N**3) * D - 120)
//   index units of u positions: the set of index units that positions 8 ..
//   u - 1 pass through, enumerated position by position
// b=2048: 509 493 61 113769983; b=4096: 1021 1005 125 1978727295;
// b=8192: 2045 2029 253 4294967295; b=16384: 4093 4077 509 4294967295.
struct SizeCase {
  int blk, unit, data, entries;
  uint64_t max_len;
};
const SizeCase kSizes[] = {
    {2048, 509, 493, 61, 113769983ull},
    {4096, 1021, 1005, 125, 1978727295ull},
    {8192, 2045, 2029, 253, 4294967295ull},
    {16384, 4093, 4077, 509, 4294967295ull},
};

TEST(LobLayout, SizesByBlockSize) {
  for (const auto &c : kSizes) {
    SCOPED_TRACE(c.blk);
    EXPECT_EQ(lob_unit_len(c.blk), c.unit);
    EXPECT_EQ(lob_unit_data(c.blk), c.data);
    EXPECT_EQ(lob_idx_entries(c.blk), c.entries);
    EXPECT_EQ(lob_max_len(c.blk), c.max_len);
  }
}

// 8 KiB blocks, N = 253: units(n) and the index units of that many
// positions (single past 8, two-level plus one per 253 past 261).
TEST(LobLayout, UnitsAndIndexUnitsForLength) {
  struct {
    uint64_t len;
    int64_t units, index;
  } cases[] = {
      {0, 1, 0},          {1909, 1, 0},       {1910, 2, 0},       {16112, 8, 0},
      {16113, 9, 1},      {529449, 261, 1},   {529450, 262, 3},   {1042786, 514, 3},
      {1042787, 515, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    int64_t u = lob_units_for(c.len, 8192);
    EXPECT_EQ(u, c.units);
    EXPECT_EQ(lob_index_units_for(u, 8192), c.index);
  }
  // Past 8 + N + N^2 = 64270 positions: the three-level unit, one
  // second-level unit and one index unit for the first extra position.
  EXPECT_EQ(lob_index_units_for(64270, 8192), 1 + 1 + 253);
  EXPECT_EQ(lob_index_units_for(64271, 8192), 1 + 1 + 253 + 1 + 1 + 1);
}

TEST(LobLayout, BytePlacesAndPositionPaths) {
  LobPlace p0 = lob_byte_place(0, 8192), p1 = lob_byte_place(1909, 8192), p2 = lob_byte_place(1908, 8192);
  EXPECT_EQ(p0.pos, 0);
  EXPECT_EQ(p0.off, 120);
  EXPECT_EQ(p1.pos, 1);
  EXPECT_EQ(p1.off, 0);
  EXPECT_EQ(p2.pos, 0);
  EXPECT_EQ(p2.off, 2028);
  const int64_t n = 253;
  struct {
    int64_t pos;
    int level;
    int64_t e0, e1, e2;
  } cases[] = {
      {7, 0, 7, 0, 0},
      {8, 1, 0, 0, 0},
      {8 + n - 1, 1, n - 1, 0, 0},
      {8 + n, 2, 0, 0, 0},
      {8 + n + n + 5, 2, 1, 5, 0},
      {8 + n + n * n, 3, 0, 0, 0},
      {8 + n + n * n + n * n + 2 * n + 3, 3, 1, 2, 3},
      {8 + n + n * n + n * n * n, -1, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pos);
    LobPosPath p = lob_pos_path(c.pos, 8192);
    ASSERT_EQ(p.level, c.level);
    if (c.level < 0) continue;
    EXPECT_EQ(p.e[0], c.e0);
    EXPECT_EQ(p.e[1], c.e1);
    EXPECT_EQ(p.e[2], c.e2);
  }
}

TEST(LobLayout, AddressFields) {
  uint64_t a = lob_addr(0x12345678u, 127, 3, 2028);
  EXPECT_EQ(a, 0x12345678007F3000ull | 2028);
  EXPECT_EQ(lob_addr_gsto(a), 0x12345678u);
  EXPECT_EQ(lob_addr_blk(a), 127);
  EXPECT_EQ(lob_addr_unit(a), 3);
  EXPECT_EQ(lob_addr_off(a), 2028);
  EXPECT_EQ(lob_addr_blk(lob_addr(5, -2, 0)), -2);
  // map byte i: block 2i+1 in bits 0-3, block 2i+2 in bits 4-7
  EXPECT_EQ(lob_map_byte(1), 0);
  EXPECT_EQ(lob_map_byte(2), 0);
  EXPECT_EQ(lob_map_byte(127), 63);
  EXPECT_EQ(lob_map_bit(2, 1), 5);
  EXPECT_EQ(lob_map_addr(9, 63, 6), lob_addr(9, 128, 2));
}

// ---- the lets over a LOB store -----------------------------------------------------

using lob_test::LobletTest;

TEST_F(LobletTest, FreshMapAllocationsAndFrees) {
  begin();
  Store *s = lob_store();
  std::vector<char> b0 = sblk(s, 0);
  EXPECT_EQ(blk_kind(b0.data()), LOB_KIND_MAP);
  std::vector<char> fresh(64, 0);
  fresh[63] = static_cast<char>(0xF0);
  EXPECT_EQ(map(s), fresh);
  EXPECT_EQ(free_units(s), 508);

  EXPECT_EQ(alloc(s, 3), (std::vector<int64_t>{int64_t(lob_addr(kGno, 1, 0)), int64_t(lob_addr(kGno, 1, 1)),
                                               int64_t(lob_addr(kGno, 1, 2))}));
  std::vector<char> m = fresh;
  m[0] = 0x07;
  EXPECT_EQ(map(s), m);
  EXPECT_EQ(alloc(s, 2), (std::vector<int64_t>{int64_t(lob_addr(kGno, 1, 3)), int64_t(lob_addr(kGno, 2, 0))}));
  m[0] = 0x1F;
  EXPECT_EQ(map(s), m);
  EXPECT_EQ(free_units(s), 503);

  int64_t two[] = {int64_t(lob_addr(kGno, 1, 0)), int64_t(lob_addr(kGno, 1, 1))};
  EXPECT_EQ(loblet_free_blks(s, two, 2), 0);
  EXPECT_EQ(free_units(s), 505);
  EXPECT_EQ(loblet_free_blks(s, two, 2), 0);
  EXPECT_EQ(free_units(s), 505);
  m[0] = 0x1C;
  EXPECT_EQ(map(s), m);
  // the freed units are handed out again first
  EXPECT_EQ(alloc(s, 1), std::vector<int64_t>{int64_t(lob_addr(kGno, 1, 0))});

  // a bad address among those to free changes nothing
  int64_t bad[] = {int64_t(lob_addr(kGno, 1, 0)), int64_t(lob_addr(kGno, 128, 0))};
  EXPECT_EQ(err_of([&] { loblet_free_blks(s, bad, 2); }), ERR_INVALID_BLK);
  EXPECT_EQ(free_units(s), 504);

  // until the map is full, then nothing
  EXPECT_EQ(alloc(s, 600).size(), 504u);
  EXPECT_EQ(free_units(s), 0);
  EXPECT_TRUE(alloc(s, 1).empty());
  EXPECT_EQ(map(s), std::vector<char>(64, static_cast<char>(0xFF)));
}

TEST_F(LobletTest, WritesReadsAndAddressChecks) {
  begin();
  Store *s = lob_store();
  std::vector<int64_t> u = alloc(s, 3);
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 23);
  // from offset 120 of the first unit over three units: 1909 + 2029 + 1062
  std::vector<int64_t> w = u;
  w[0] |= 120;
  int written = -1;
  EXPECT_EQ(loblet_write_data(s, w.data(), 3, data.data(), 5000, written, 0), 0);
  EXPECT_EQ(written, 5000);
  EXPECT_EQ(read(s, w, 5000), data);
  EXPECT_EQ(read(s, w, 10), data.substr(0, 10));
  // reading from the second unit at offset 7
  EXPECT_EQ(read(s, {u[1] | 7, u[2]}, 3000), data.substr(1909 + 7, 3000));
  // more bytes than the units hold: only what fits is written
  EXPECT_EQ(loblet_write_data(s, w.data(), 1, data.data(), 5000, written, 0), 0);
  EXPECT_EQ(written, 1909);
  // a write may start at the last data byte of a unit
  int64_t last[] = {u[2] | 2028};
  EXPECT_EQ(loblet_write_data(s, last, 1, "xyz", 3, written, 0), 0);
  EXPECT_EQ(written, 1);
  struct {
    uint64_t addr;
  } bad[] = {{lob_addr(kGno, 1, 0, 2029)}, {lob_addr(kGno, 0, 0)}, {lob_addr(kGno, 128, 0)},
             {lob_addr(kGno, -1, 0)},      {lob_addr(kGno, 1, 4)}};
  for (const auto &c : bad) {
    SCOPED_TRACE(c.addr);
    int64_t a = static_cast<int64_t>(c.addr);
    EXPECT_EQ(err_of([&] { loblet_write_data(s, &a, 1, "x", 1, written, 0); }), ERR_INVALID_BLK);
  }
  EXPECT_EQ(read(s, w, 1909 + 2 * 2029).substr(1909), data.substr(1909) + std::string(2029 - 1062 - 1, '\0') + "x");

  // a store of another kind
  Store *heap = store(92);
  EXPECT_EQ(err_of([&] { loblet_write_data(heap, w.data(), 1, "x", 1, written, 0); }), ERR_STORE_SWITCHING);
  // a replica copy changes nothing
  set_store_state(s->sto_no, 2);
  EXPECT_EQ(loblet_write_data(s, w.data(), 1, "zzz", 3, written, 0), LOB_NOT_MAJOR);
  EXPECT_EQ(written, 0);
  int got = -1;
  int64_t out[1];
  EXPECT_EQ(loblet_alloc_blks(s, out, 1, got), LOB_NOT_MAJOR);
  EXPECT_EQ(got, 0);
  set_store_state(s->sto_no, 1);
  EXPECT_EQ(read(s, w, 3), data.substr(0, 3));
  // a replica copy that cannot be kept in step yet: refused before the unit
  // changes
  uint8_t mirrors = s->flag2;
  s->flag2 = static_cast<uint8_t>((mirrors & ~3) | 2);
  EXPECT_EQ(err_of([&] { loblet_write_data(s, w.data(), 1, "zzz", 3, written, 0); }), ERR_NO_SUPPORT);
  s->flag2 = mirrors;
  EXPECT_EQ(read(s, w, 3), data.substr(0, 3));
}

TEST_F(LobletTest, RedoRecordsOfTheChanges) {
  begin();
  Store *s = lob_store();
  uint64_t from = xlog_put_pos;
  std::vector<int64_t> u = alloc(s, 2);
  LobCtl c{};
  c.units[0] = u[0];
  c.len = 77;
  ASSERT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);
  int written;
  int64_t w[] = {u[0] | 120};
  ASSERT_EQ(loblet_write_data(s, w, 1, "hello", 5, written, 0), 0);
  ASSERT_EQ(loblet_init_meta(s, u[1]), 0);
  int64_t e[] = {11, 22};
  ASSERT_EQ(loblet_reg_lob_idx(s, u[1], 4, e, 2), 0);
  std::vector<std::pair<int, size_t>> got;
  for (auto &r : records(from))
    if (r.type >= 34 && r.type <= 39) got.push_back({r.type, r.bytes.size()});
  std::vector<std::pair<int, size_t>> want = {{36, 28}, {37, 144}, {39, 49}, {35, 24}, {38, 48}};
  EXPECT_EQ(got, want);
  for (auto &r : records(from)) {
    if (r.type == 36) {
      EXPECT_EQ(r.at<uint16_t>(20), 506);  // free units after
      EXPECT_EQ(r.at<uint16_t>(22), 0);    // map byte
      EXPECT_EQ(r.at<uint8_t>(24), 0x03);
    }
    if (r.type == 37) {
      EXPECT_EQ(r.at<uint32_t>(24 + 20), 77u);
    }
    if (r.type == 39) {
      EXPECT_EQ(r.at<int16_t>(24), 120);
      EXPECT_EQ(std::string(r.bytes.data() + 44, 5), "hello");
    }
  }
  EXPECT_EQ(blk_chg_no(sblk(s, lob_addr_blk(u[1])).data()), s->lsn);
}

TEST_F(LobletTest, IndexUnits) {
  begin();
  Store *s = lob_store();
  std::vector<int64_t> u = alloc(s, 2);
  int written;
  std::string junk(2029, 'j');
  ASSERT_EQ(loblet_write_data(s, &u[1], 1, junk.data(), 2029, written, 0), 0);
  ASSERT_EQ(loblet_init_meta(s, u[1]), 0);
  std::vector<char> b = sblk(s, lob_addr_blk(u[1]));
  const char *unit = b.data() + lob_unit_off(8192, lob_addr_unit(u[1]));
  EXPECT_EQ(std::string(unit, 2045), std::string(2045, '\0'));
  int64_t e[] = {101, 102, 103};
  ASSERT_EQ(loblet_reg_lob_idx(s, u[1], 250, e, 3), 0);
  int64_t out[4] = {-1, -1, -1, -1};
  ASSERT_EQ(loblet_get_lob_idx(s, u[1], 249, out, 4), 0);
  EXPECT_EQ(std::vector<int64_t>(out, out + 4), (std::vector<int64_t>{0, 101, 102, 103}));
  int64_t one = -1;
  ASSERT_EQ(loblet_get_lob_meta_idx(s, u[1], 251, one), 0);
  EXPECT_EQ(one, 102);
  // entries past the unit's 253
  EXPECT_EQ(err_of([&] { loblet_reg_lob_idx(s, u[1], 251, e, 3); }), ERR_INVALID_BLK);
  EXPECT_EQ(err_of([&] { loblet_get_lob_meta_idx(s, u[1], 253, one); }), ERR_INVALID_BLK);
}

// A control record saved by a transaction that is still active: others
// read the length before the save; its own transaction and, after the
// commit, everybody read the new one.
TEST_F(LobletTest, ReadersSeeTheControlRecordTheyMayAndUnitBytesBeforeAnInvisibleWrite) {
  TransCtl *t1 = begin();
  Store *s = lob_store();
  LobCtl c = new_lob(s, 100);
  // the data area after the control record
  std::string before(1909, 'a');
  std::vector<int64_t> u = {c.units[0] | 120};
  int written;
  ASSERT_EQ(loblet_write_data(s, u.data(), 1, before.data(), 1909, written, 0), 0);
  commit(t1);

  TransCtl *t2 = begin();
  c.len = 500;
  ASSERT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);
  std::string mid(100, 'b');
  int64_t at = c.units[0] | 220;  // LOB bytes 100-199
  ASSERT_EQ(loblet_write_data(s, &at, 1, mid.data(), 100, written, 0), 0);
  ASSERT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);  // a second version in the chain
  std::string now = before;
  now.replace(100, 100, mid);

  begin();  // a reader that cannot see t2
  LobCtl r{};
  ASSERT_EQ(loblet_open_lob(s, c.units[0], r, false), 0);
  EXPECT_EQ(r.len, 100u);
  EXPECT_EQ(r.units[0], c.units[0]);
  EXPECT_TRUE(read(s, u, 1909) == before);
  // reading only LOB bytes 150-249, which overlap the invisible write
  EXPECT_EQ(read(s, {c.units[0] | 270}, 100), before.substr(150, 100));

  use(t2);
  ASSERT_EQ(loblet_open_lob(s, c.units[0], r, false), 0);
  EXPECT_EQ(r.len, 500u);
  EXPECT_TRUE(read(s, u, 1909) == now);
  commit(t2);

  begin();  // after the commit: a writer sees the saved length
  ASSERT_EQ(loblet_open_lob(s, c.units[0], r, true), 0);
  EXPECT_EQ(r.len, 500u);
  EXPECT_TRUE(read(s, u, 1909) == now);
}

// Service 32 and 33 over a byte-queue pipe.
TEST_F(LobletTest, DataServices) {
  begin();
  Store *s = lob_store();
  std::vector<int64_t> u = alloc(s, 2);
  auto put = [](std::vector<char> &v, auto x) {
    const char *p = reinterpret_cast<const char *>(&x);
    v.insert(v.end(), p, p + sizeof x);
  };
  std::string data(3000, 'q');
  data[0] = 'Q';
  data[2999] = 'Z';
  auto write_req = [&](rpc_pipe_double::Pipe &p) {
    put(p.in, int32_t(0));
    put(p.in, uint32_t(s->sto_no));
    put(p.in, int32_t(2));
    put(p.in, u[0] | 120);
    put(p.in, u[1]);
    put(p.in, int32_t(3000));
    p.in.insert(p.in.end(), data.begin(), data.end());
  };
  auto i32s = [](const std::vector<char> &v, size_t n) {
    std::vector<int32_t> out(n);
    std::memcpy(out.data(), v.data(), 4 * n);
    return out;
  };

  // a replica copy answers 1132 and 0, reads no data and changes nothing
  set_store_state(s->sto_no, 2);
  std::vector<char> blk_before = sblk(s, 1);
  {
    rpc_pipe_double::Pipe p;
    write_req(p);
    loblet_write_data(static_cast<RpcPipe *>(&p));
    ASSERT_EQ(p.out.size(), 8u);
    EXPECT_EQ(i32s(p.out, 2), (std::vector<int32_t>{1132, 0}));
    EXPECT_EQ(p.in.size(), 3000u);
  }
  EXPECT_EQ(sblk(s, 1), blk_before);
  set_store_state(s->sto_no, 1);

  {
    rpc_pipe_double::Pipe p;
    write_req(p);
    loblet_write_data(static_cast<RpcPipe *>(&p));
    ASSERT_EQ(p.out.size(), 20u);
    EXPECT_EQ(i32s(p.out, 3), (std::vector<int32_t>{0, 3000, 0}));
    EXPECT_TRUE(p.in.empty());
  }
  {
    rpc_pipe_double::Pipe p;
    put(p.in, uint32_t(s->sto_no));
    put(p.in, int32_t(2));
    put(p.in, u[0] | 120);
    put(p.in, u[1]);
    put(p.in, int32_t(5000));
    loblet_read_data(static_cast<RpcPipe *>(&p));
    std::string got;
    std::vector<int> pieces;
    size_t at = 0;
    for (;;) {
      int16_t k;
      std::memcpy(&k, p.out.data() + at, 2);
      at += 2;
      if (!k) break;
      pieces.push_back(k);
      got.append(p.out.data() + at, static_cast<size_t>(k));
      at += static_cast<size_t>(k);
    }
    EXPECT_EQ(at, p.out.size());
    EXPECT_EQ(pieces, (std::vector<int>{1909, 2029}));
    EXPECT_EQ(got.substr(0, 3000), data);
  }
  {
    rpc_pipe_double::Pipe p;
    put(p.in, uint32_t(99999));
    put(p.in, int32_t(0));
    put(p.in, int32_t(0));
    EXPECT_EQ(err_of([&] { loblet_read_data(static_cast<RpcPipe *>(&p)); }), ERR_STORE_SWITCHING);
  }
}

}  // namespace
