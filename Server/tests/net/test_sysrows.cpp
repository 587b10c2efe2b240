// Rows of the connection layer's system views: forbidden addresses, the
// trust lists and the session settings of SYS_VARS.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "net/session.h"
#include "net/sessvar.h"
#include "net/sysrows.h"
#include "net/trust.h"
#include "server/boot.h"
#include "storage/srow.h"

namespace sysrows_test {

// The cells of each row as texts ("NULL" for NULL; numbers by their width).
std::vector<std::vector<std::string>> cells(XVector<SRow *> &rows, int n) {
  std::vector<std::vector<std::string>> out;
  std::vector<ZPVar> v(static_cast<size_t>(n));
  for (int r = 0; r < rows.count; r++) {
    srow2vars(rows[r], v.data());
    std::vector<std::string> row;
    for (int i = 0; i < n; i++) {
      const ZPVar &c = v[static_cast<size_t>(i)];
      if (var_is_null(&c)) {
        row.push_back("NULL");
      } else {
        row.emplace_back(var_data(&c), c.len);
      }
    }
    out.push_back(row);
  }
  return out;
}
int32_t as_i4(const std::string &s) {
  int32_t x = 0;
  std::memcpy(&x, s.data(), 4);
  return x;
}

class SysRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    init_charsets();
    init_session_mgr();
  }
  void SetUp() override {
    update_sys_clock();
    clear_forbid_cache();
    mem_ = curr_mem();
  }
  void TearDown() override {
    clear_trust_rules();
    clear_forbid_cache();
  }
  MemCtx *mem_ = nullptr;
};

TEST_F(SysRows, ForbiddenAddresses) {
  const int saved = conn_fail_cnt;
  conn_fail_cnt = 2;
  cache_add_forbid(0x0A000001u);
  cache_add_forbid(0x0A000001u);
  cache_add_forbid(0xC0A80105u);
  XVector<SRow *> rows;
  sys_forbidden_ips_rows_maker(mem_, rows);
  conn_fail_cnt = saved;
  auto c = cells(rows, 8);
  ASSERT_EQ(c.size(), 2u);
  std::map<std::string, std::vector<std::string>> by_ip;
  for (auto &r : c) by_ip[r[1]] = r;
  ASSERT_TRUE(by_ip.count("10.0.0.1") && by_ip.count("192.168.1.5"));
  EXPECT_EQ(as_i4(by_ip["10.0.0.1"][0]), my_node_id);
  EXPECT_EQ(as_i4(by_ip["10.0.0.1"][2]), 2);
  EXPECT_EQ(as_i4(by_ip["10.0.0.1"][3]), 2);
  EXPECT_EQ(as_i4(by_ip["10.0.0.1"][6]), 180);
  EXPECT_EQ(by_ip["10.0.0.1"][7], std::string(1, '\1')) << "two failures of two: barred";
  EXPECT_EQ(by_ip["192.168.1.5"][7], std::string(1, '\0'));
}

TEST_F(SysRows, TrustListsBlackFirst) {
  char t[] = "/tmp/zp_sysrows_XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  std::string path = std::string(t) + "/trust.ini";
  std::ofstream(path) << "  trust everydb everyone from anywhere\r\n"
                         "  trust SYSTEM U1 from 10.0.0.1 to 10.0.0.9\r\n"
                         "  untrust DB2 everyone from 192.168.0.7\r\n";
  ASSERT_EQ(load_trust_file(path.c_str()), 0);
  XVector<SRow *> rows;
  sys_back_white_list_rows_maker(mem_, rows);
  auto c = cells(rows, 5);
  ASSERT_EQ(c.size(), 3u);
  std::vector<std::vector<std::string>> want = {
      {"blacklist", "DB2", "everyone", "192.168.0.7"},
      {"whitelist", "everydb", "everyone", "anywhere"},
      {"whitelist", "SYSTEM", "U1", "10.0.0.1-10.0.0.9"},
  };
  for (size_t i = 0; i < c.size(); i++)
    EXPECT_EQ(std::vector<std::string>(c[i].begin() + 1, c[i].end()), want[i]) << i;
  std::string cmd = "rm -rf '" + std::string(t) + "'";
  (void)!std::system(cmd.c_str());
}

TEST_F(SysRows, SessionVariables) {
  XVector<SRow *> rows;
  append_session_var_rows(mem_, rows);
  auto c = cells(rows, 9);
  ASSERT_EQ(c.size(), static_cast<size_t>(session_var_num));
  for (int i = 0; i < session_var_num; i++) {
    const SessionVarDef &d = session_var_tab[i];
    EXPECT_EQ(c[i][1], d.name);
    EXPECT_EQ(c[i][2], "NULL");
    EXPECT_EQ(c[i][3], d.read_only ? "R" : "R/W") << d.name;
    EXPECT_EQ(c[i][4], std::string(1, '\0'));
    EXPECT_EQ(as_i4(c[i][5]), 3);
    EXPECT_EQ(c[i][6], d.range ? d.range : "");
    EXPECT_EQ(as_i4(c[i][7]), 3);
    if (d.descri) {
      EXPECT_EQ(c[i][8], d.descri) << "UTF-8 without a session";
    }
  }
}

}  // namespace sysrows_test
