// The client-request task over an in-memory connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "charset/charset.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "server/request.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "test_log_util.h"
#include "test_taskpool_util.h"
#include "txn/transctl.h"

namespace {

// A connection whose input is a prepared byte string and whose output is
// collected.
struct MemConn {
  DBC dbc{};
  std::string in;
  size_t pos = 0;
  std::string out;
  int state = 0;
  int closes = 0;
  bool fail_send = false;
  // What the session looked like when it was marked idle: from then on the
  // receive thread may close it and give its block to another session.
  int idle_marks = 0;
  bool bound_when_idle = false;
  bool answered_when_idle = false;
};

MemConn *conn_of(DBC *d) { return static_cast<MemConn *>(d->user_data); }

void mem_send(DBC *d, const void *p, int n) {
  MemConn *c = conn_of(d);
  if (c->fail_send) zp_raise(8, ERR_NO_SUPPORT);
  c->out.append(static_cast<const char *>(p), (size_t)n);
}
void mem_flush(DBC *) {}
void mem_read(DBC *d, void *buf, int n) {
  MemConn *c = conn_of(d);
  if (n < 0 || c->pos + (size_t)n > c->in.size()) zp_raise(8, ERR_NO_SUPPORT);
  std::memcpy(buf, c->in.data() + c->pos, (size_t)n);
  c->pos += (size_t)n;
}
void mem_set_state(DBC *d, int s) {
  MemConn *c = conn_of(d);
  c->state = s;
  if (s != 2) return;
  c->idle_marks++;
  c->bound_when_idle = curr_thd()->curr_trans == d->trans || d->trans->thd_list.next != &d->trans->thd_list;
  c->answered_when_idle = !c->out.empty() && c->out.back() == 'K';
}
void mem_close(DBC *d) { conn_of(d)->closes++; }

const DBCOps mem_ops = {DbcOp<mem_send>::call, DbcOp<mem_flush>::call};
const DBCReqOps mem_req_ops = {DbcOp<mem_read>::call, DbcOp<mem_set_state>::call, DbcOp<mem_close>::call,
                               nullptr};

std::string be32(int32_t v) {
  uint32_t u = (uint32_t)v;
  char b[4] = {(char)(u >> 24), (char)(u >> 16), (char)(u >> 8), (char)u};
  return std::string(b, 4);
}

// A request as the client sends it after '?': length, text, one more byte,
// the parameter count word (no parameters).
std::string request(const std::string &text) { return be32((int32_t)text.size()) + text + std::string(1, '\0') + be32(0); }

// The 'E' reply: 'E', big-endian length of text + zero byte, text, zero.
std::string err_reply(const std::string &text) {
  return "E" + be32((int32_t)text.size() + 1) + text + std::string(1, '\0');
}

std::string row_text(int number) { return err_row(number)->msg; }

class RequestTest : public TempWorkDir {
 protected:
  void SetUp() override {
    TempWorkDir::SetUp();
    open_command_log();
    open_slowsql_log();
    saved_reg_ = reg_command;
    c_.dbc.ops = &mem_ops;
    c_.dbc.req_ops = &mem_req_ops;
    c_.dbc.user_data = &c_;
    c_.dbc.sess_cset = &zp_charset_utf8_general_ci;
    c_.dbc.db_id = 1;
    c_.dbc.trans = take_trans_ctl();
  }
  void TearDown() override {
    bind_trans(nullptr);
    give_back_trans_ctl(c_.dbc.trans);
    reg_command = saved_reg_;
    close_command_log();
    close_slowsql_log();
    TempWorkDir::TearDown();
  }
  MemConn c_;
  bool saved_reg_ = false;
};

TEST_F(RequestTest, EmptyOrNegativeLengthIsRefusedWithErrorAndK) {
  char text[128];
  std::snprintf(text, sizeof text, row_text(837).c_str(), max_sql_size);
  std::string want = err_reply(std::string("[E19196] ") + text) + "K";
  for (int32_t len : {0, -5}) {
    c_.in = be32(len) + (len == 0 ? std::string(1, '\0') : "") + be32(0);
    c_.pos = 0;
    c_.out.clear();
    request_handler(&c_.dbc);
    EXPECT_EQ(c_.out, want) << len;
    EXPECT_EQ(c_.pos, c_.in.size()) << "the request was read whole";
    EXPECT_EQ(c_.state, 2);
    EXPECT_EQ(c_.closes, 0);
  }
}

TEST_F(RequestTest, OversizeTextIsDrainedAndRefused) {
  int32_t len = max_sql_size * 1024 * 1024 + 1;
  c_.in = be32(len) + std::string((size_t)len + 1, 'x') + be32(0);
  request_handler(&c_.dbc);
  EXPECT_EQ(c_.pos, c_.in.size());
  ASSERT_FALSE(c_.out.empty());
  EXPECT_EQ(c_.out[0], 'E');
  EXPECT_NE(c_.out.find("[E19196]"), std::string::npos);
  EXPECT_EQ(c_.out.back(), 'K');
}

TEST_F(RequestTest, TextIsLoggedAndRefusedAsUnparsable) {
  reg_command = true;
  c_.in = request("selec 1 frm dual");
  uint32_t cmd = c_.dbc.trans->cmd_id;
  request_handler(&c_.dbc);
  // One reply: 'E' with the syntax error (and the parser's positioned
  // errors after it), then 'K'.
  ASSERT_GT(c_.out.size(), 6u);
  EXPECT_EQ(c_.out[0], 'E');
  EXPECT_EQ(c_.out.find("[E19132"), 5u) << c_.out;
  EXPECT_EQ(c_.out.back(), 'K');
  EXPECT_EQ((uint8_t)c_.out[c_.out.size() - 2], 0);
  EXPECT_EQ(c_.dbc.trans->cmd_id, cmd + 1);
  std::string log = read_file("ZPLOG/COMMAND.LOG");
  EXPECT_NE(log.find("selec 1 frm dual"), std::string::npos);
  EXPECT_EQ(curr_thd()->stmt_text, nullptr);
  EXPECT_EQ(curr_thd()->err_level, 0);
}

// The command log is written once the text is parsed, so a password the
// parser found is hidden there.
TEST_F(RequestTest, CommandLogHidesPasswordLiterals) {
  reg_command = true;
  c_.in = request("USE db1 PASSWORD = 'Pw9zq'");
  request_handler(&c_.dbc);
  std::string log = read_file("ZPLOG/COMMAND.LOG");
  EXPECT_NE(log.find("USE db1 PASSWORD = '******'"), std::string::npos) << log;
  EXPECT_EQ(log.find("Pw9zq"), std::string::npos);
}

TEST_F(RequestTest, SwitchingCommandLogOffClosesIt) {
  reg_command = true;
  c_.in = request("select 1");
  request_handler(&c_.dbc);
  EXPECT_TRUE(command_log_open());
  reg_command = false;
  c_.in = request("select 2");
  c_.pos = 0;
  request_handler(&c_.dbc);
  EXPECT_FALSE(command_log_open());
  EXPECT_EQ(read_file("ZPLOG/COMMAND.LOG").find("select 2"), std::string::npos);
}

// The worker leaves the connection's block after the request, so a later
// request of a killed session finds no other thread bound to it. It has
// left before the session is marked idle: an idle session may be closed at
// once and its block reset for another session, and a worker unlinking
// itself from a reset block would cut that session's threads out of it
// (its stop would then reach nobody).
TEST_F(RequestTest, WorkerLeavesTheConnectionsBlockAfterTheRequest) {
  TransCtl *ctl = c_.dbc.trans;
  for (const char *text : {"select 1", "select 1 1"}) {
    c_.in = request(text);
    c_.pos = 0;
    c_.idle_marks = 0;
    request_handler(&c_.dbc);
    EXPECT_EQ(ctl->thd_list.next, &ctl->thd_list) << text;
    EXPECT_EQ(curr_thd()->curr_trans, curr_thd()->own_trans) << text;
    EXPECT_EQ(c_.idle_marks, 1) << text;
    EXPECT_FALSE(c_.bound_when_idle) << text;
    EXPECT_TRUE(c_.answered_when_idle) << text;
  }
}

TEST_F(RequestTest, KilledTransactionGetsAbortAndTheRequestEnds) {
  c_.dbc.trans->killed = 1;
  c_.in = request("select 1");
  request_handler(&c_.dbc);
  // The error that failed the request is the one sent, whatever the undo met.
  EXPECT_EQ(c_.out, err_reply("[E19001] " + row_text(1)) + "K");
  EXPECT_EQ(c_.dbc.trans->killed, 0);
}

TEST_F(RequestTest, NetworkErrorClosesWithoutReply) {
  c_.in = be32(100) + "short";
  request_handler(&c_.dbc);
  EXPECT_TRUE(c_.out.empty());
  EXPECT_EQ(c_.closes, 1);
}

TEST_F(RequestTest, FailedReplyClosesTheConnection) {
  c_.fail_send = true;
  c_.in = request("select 1");
  request_handler(&c_.dbc);
  EXPECT_EQ(c_.closes, 1);
}

TEST_F(RequestTest, ClosingRequestedDuringTheRequestClosesAfterIt) {
  c_.dbc.close_mark = 10;
  c_.dbc.recv_state = 2;
  c_.in = request("select 1");
  request_handler(&c_.dbc);
  EXPECT_EQ(c_.out.back(), 'K');
  EXPECT_EQ(c_.closes, 1);
}

// A client-request task queued on the pool over a socket pair: the reply
// arrives without delay.
TEST_F(RequestTest, RequestTaskOnThePoolAnswersOverASocket) {
  test_task_pool_start();
  init_request_handler();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  struct SockConn {
    static void send(SessionState *d, const void *p, int n) {
      if (write((int)(intptr_t)d->user_data, p, (size_t)n) != n) zp_raise(8, ERR_NO_SUPPORT);
    }
    static void flush(SessionState *) {}
    static void read(SessionState *d, void *b, int n) {
      char *c = static_cast<char *>(b);
      while (n > 0) {
        ssize_t r = ::read((int)(intptr_t)d->user_data, c, (size_t)n);
        if (r <= 0) zp_raise(8, ERR_NO_SUPPORT);
        c += r;
        n -= (int)r;
      }
    }
    static void set_state(SessionState *, int) {}
    static void close(SessionState *d) { ::shutdown((int)(intptr_t)d->user_data, SHUT_RDWR); }
  };
  static const DBCOps ops = {SockConn::send, SockConn::flush};
  static const DBCReqOps rops = {SockConn::read, SockConn::set_state, SockConn::close, nullptr};
  DBC d{};
  d.ops = &ops;
  d.req_ops = &rops;
  d.user_data = (void *)(intptr_t)sv[1];
  d.sess_cset = &zp_charset_utf8_general_ci;
  for (int round = 0; round < 3; round++) {
    std::string req = request("selec 1");
    ASSERT_EQ(write(sv[0], req.data(), req.size()), (ssize_t)req.size());
    auto t0 = std::chrono::steady_clock::now();
    add_task(1, &d, 1, 0);
    std::string got;
    char buf[256];
    while (got.empty() || got.back() != 'K') {
      pollfd pfd{sv[0], POLLIN, 0};
      ASSERT_EQ(poll(&pfd, 1, 5000), 1) << "no reply";
      ssize_t r = read(sv[0], buf, sizeof buf);
      ASSERT_GT(r, 0);
      got.append(buf, (size_t)r);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 500);
    EXPECT_EQ(got[0], 'E');
    EXPECT_EQ(got.back(), 'K');
    // The worker still flushes and marks the connection after the reply has
    // left; the connection record must outlive that.
    ASSERT_TRUE(wait_running_tasks(1, 5000));
  }
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
