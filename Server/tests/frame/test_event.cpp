// The event list and the console-message translation table.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"

namespace {

// Fixture for the translation tests. The language switch is_zh is a global that the tests flip, so
// its value is saved before each test and put back afterwards; otherwise one test's language would
// carry over into the next.
class XMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    init_xmsg_htab();
    saved_ = is_zh;
  }
  void TearDown() override { is_zh = saved_; }
  bool saved_ = false;
};

TEST_F(XMsg, EnglishUnlessSwitchedOnOrForced) {
  const char *key = "CPU info:\r\n";
  is_zh = false;
  // Compares addresses, not text: without translation the caller gets its own pointer back.
  EXPECT_EQ(get_xmsg(key, false), key);
  EXPECT_STREQ(get_xmsg(key, true), "CPU 信息:\r\n");
  is_zh = true;
  EXPECT_STREQ(get_xmsg(key, false), "CPU 信息:\r\n");
  EXPECT_STREQ(get_xmsg("System terminated.\r\n", false), "系统已终止。\r\n");
}

TEST_F(XMsg, UnknownTextComesBackUnchangedAndCaseIsIgnored) {
  is_zh = true;
  const char *other = "no such message";
  EXPECT_EQ(get_xmsg(other, false), other);
  EXPECT_STREQ(get_xmsg("cpu INFO:\r\n", false), "CPU 信息:\r\n");
  EXPECT_STREQ(get_xmsg("ALL SERVICE STARTED.\r\n", false), "所有服务已启动。\r\n");
}

// Every key is found, and its translation takes the same arguments in the
// same order (a translation is printed with the key's arguments).
TEST_F(XMsg, EveryKeyTranslatesWithTheSameConversions) {
  // The whole match is kept, so width and "l" count as well: "%5d" against "%d" is a mismatch, as
  // is "%d" against "%ld".
  std::regex conv("%[0-9]*l?[dsux]");
  auto convs = [&](const char *s) {
    std::vector<std::string> v;
    std::string t(s);
    for (std::sregex_iterator it(t.begin(), t.end(), conv), e; it != e; ++it) v.push_back(it->str());
    return v;
  };
  std::set<std::string> seen;
  for (int i = 0; i < XMSG_NUM; i++) {
    const XMsgInfo &m = xmsg_info[i];
    EXPECT_STREQ(get_xmsg(m.key, true), m.zh) << m.key;
    EXPECT_EQ(convs(m.key), convs(m.zh)) << m.key;
    seen.insert(m.key);
  }
  // Two keys differ only in their padding; the rest are distinct.
  EXPECT_GE(seen.size(), 160u);
}

TEST(XMsgHash, FoldedHashWithinTheTable) {
  EXPECT_EQ(xmsg_hash("abc"), xmsg_hash("ABC"));
  EXPECT_EQ(xmsg_hash(""), 0);
  // h = ((0*37 ^ 'a')*37 ^ 'b')*37 ^ 'c'
  int h = ((97 * 37) ^ 98) * 37 ^ 99;
  // Worked through: 97*37 = 3589, ^98 = 3687, *37 = 136419, ^99 = 136320, which is below 1048583,
  // so the modulo leaves it unchanged. Starting from 97 also fixes that folding goes to lower
  // case.
  EXPECT_EQ(xmsg_hash("a" "bc"), h % 1048583);
}

// ---- events ------------------------------------------------------------------
std::vector<std::pair<int, int>> handled;
void on_block(const SysEvent *ev) { handled.push_back({ev->u.space.space, ev->u.space.block}); }
// Reports again only for space 1; the nested event has space 9, so the chain ends after one extra
// event.
void reporting_handler(const SysEvent *ev) {
  handled.push_back({ev->u.space.space, ev->u.space.block});
  if (ev->u.space.space == 1) report_block_error(9, 9);  // reported while handling
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_event_center();
    handled.clear();
    saved_ = event_handler_tab[8];
  }
  void TearDown() override {
    // Drains what a test left queued while its own handler is still installed, so that the
    // restored handler does not receive it.
    process_events();
    event_handler_tab[8] = saved_;
  }
  EventHandler saved_;
};

TEST_F(Events, HandledInReportOrderInOneRound) {
  event_handler_tab[8] = on_block;
  report_block_error(1, 10);
  report_xlog_rewind();
  report_old_trans(77);
  report_block_error(2, 20);
  process_events();
  // The two other reports do not go through slot 8, so they leave no entry here, and the block
  // errors around them keep their order.
  EXPECT_EQ(handled, (std::vector<std::pair<int, int>>{{1, 10}, {2, 20}}));
  EXPECT_EQ(events_head, nullptr);
  EXPECT_EQ(events_tail, nullptr);
}

TEST_F(Events, EventReportedWhileHandlingIsHandledInTheSameCall) {
  event_handler_tab[8] = reporting_handler;
  report_block_error(1, 1);
  process_events();
  EXPECT_EQ(handled, (std::vector<std::pair<int, int>>{{1, 1}, {9, 9}}));
}

TEST_F(Events, EventWithoutReactionIsDropped) {
  event_handler_tab[8] = nullptr;
  report_block_error(3, 3);
  process_events();
  EXPECT_TRUE(handled.empty());
  // An event with a null handler must still leave the list.
  EXPECT_EQ(events_head, nullptr);
}

}  // namespace
