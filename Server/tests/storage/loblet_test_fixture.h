// The LOB tests' setting: a LOB store (kind 2) of the heap tests' data
// space and helpers to read its map, allocate units, save control records
// and read data.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "storage/lob_layout.h"
#include "storage/loblet.h"
#include "test_heap_fixture.h"

namespace lob_test {

// The data space has 1 MiB chunks of 8 KiB blocks: 128 blocks, a 64-byte
// map governing 508 units.
class LobletTest : public heap_test::HeapEnv {
 protected:
  static constexpr uint32_t kGno = 91;
  Store *lob_store(int type = 2) {
    Store *s = nullptr;
    try {
      s = create_store(kGno, type, 1, 0, 0, 0, data_space_);
    } catch (const ZPEx &e) {
      ADD_FAILURE() << "create: error " << e.number << " " << last_err_msg();
    }
    EXPECT_NE(s, nullptr);
    return s;
  }
  std::vector<char> map(Store *s) {
    std::vector<char> b = sblk(s, 0);
    return std::vector<char>(b.begin() + LOB_MAP_BYTES, b.begin() + LOB_MAP_BYTES + 64);
  }
  int32_t free_units(Store *s) {
    std::vector<char> b = sblk(s, 0);
    int32_t v;
    std::memcpy(&v, b.data() + LOB_MAP_FREE, 4);
    return v;
  }
  std::vector<int64_t> alloc(Store *s, int n) {
    std::vector<int64_t> out(static_cast<size_t>(n) + 1);
    int got = -1;
    EXPECT_EQ(loblet_alloc_blks(s, out.data(), n, got), 0);
    out.resize(static_cast<size_t>(got));
    return out;
  }
  int err_of(const std::function<void()> &f) {
    try {
      f();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }
  // A LOB of one unit with length len saved by the current transaction.
  LobCtl new_lob(Store *s, uint32_t len) {
    LobCtl c{};
    c.units[0] = alloc(s, 1).at(0);
    c.unit_num = 1;
    c.len = len;
    EXPECT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);
    return c;
  }
  std::string read(Store *s, std::vector<int64_t> units, int len) {
    std::string out(static_cast<size_t>(len), '\0');
    out.resize(static_cast<size_t>(loblet_read_data(s, units.data(), static_cast<int>(units.size()), out.data(), len)));
    return out;
  }
};

}  // namespace lob_test
