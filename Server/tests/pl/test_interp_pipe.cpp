// PIPE_ROW on hand-written byte code: rows sent to the client as 'R'
// messages (the flush and the stop poll at the 200th row, "." going to the
// exit address, NULL columns as four zero bytes, one description per
// instruction) and rows handed to a table-function scan's sink.
#include <algorithm>
#include <cstring>
#include <string>

#include "executor/plcoll_read_iface.h"
#include "frame/session_state.h"
#include "interp_fixture.h"
#include "pl/pls_coll.h"

namespace interp_pipe_test {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

std::string sent;
int flushes = 0;
std::string input;  // what the client has sent, read byte by byte

const DBCOps pipe_ops = {
    [](SessionState *, const void *d, int n) { sent.append(static_cast<const char *>(d), static_cast<size_t>(n)); },
    [](SessionState *) { flushes++; }};
const DBCReqOps pipe_req_ops = {
    [](SessionState *, void *buf, int len) {
      std::memcpy(buf, input.data(), static_cast<size_t>(len));
      input.erase(0, static_cast<size_t>(len));
    },
    nullptr, nullptr, [](SessionState *) { return !input.empty(); }, nullptr};

class InterpPipe : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    sent.clear();
    input.clear();
    flushes = 0;
    sess.ops = &pipe_ops;
    sess.req_ops = &pipe_req_ops;
    thd->conn = &sess;
  }
  // A loop piping i for i in 1..n as INTEGER rows; at the exit address it
  // returns -i, at the loop's end it returns i.
  //   CONST_I 0 STO 0
  //   head: LOAD_VAR 0 CONST_I 1 ADD_I STO 0
  //   LOAD_VAR 0 PIPE_ROW exit 5   LOAD_VAR 0 CONST_I n CMPJLI head end
  //   end: LOAD_VAR 0 RET 1   exit: LOAD_VAR 0 NEG_I RET 1
  Unit pipe_loop(int32_t n) {
    Unit u;
    u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_I, {0}).op(PLOP_STO, {0});
    const int head = u.here();
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {1}).op(PLOP_ADD_I).op(PLOP_STO, {0});
    u.op(PLOP_LOAD_VAR, {0});
    const int pipe = u.here();
    u.op(PLOP_PIPE_ROW, {0, TID_I4});
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {n});
    const int jump = u.here();
    u.op(PLOP_CMPJLI, {head, 0});
    u.code[static_cast<size_t>(jump + 2)] = u.here();
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
    u.code[static_cast<size_t>(pipe + 1)] = u.here();
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_NEG_I).op(PLOP_RET, {1});
    return u;
  }
  int32_t result_int() const {
    int32_t v;
    std::memcpy(&v, var_data(&result), 4);
    return v;
  }
  SessionState sess{};
};

TEST_F(InterpPipe, FlushAndPollEveryTwoHundredRows) {
  Unit u = pipe_loop(199);
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(flushes, 0) << "no flush at row 199";
  EXPECT_GE(std::count(sent.begin(), sent.end(), 'R'), 199);
  Unit v = pipe_loop(200);
  ASSERT_EQ(run(v).number, 0);
  EXPECT_EQ(flushes, 1) << "the counter starts from 0 in each entry";
  Unit w = pipe_loop(450);
  ASSERT_EQ(run(w).number, 0);
  EXPECT_EQ(flushes, 3);
  EXPECT_EQ(result_int(), 450);
}

TEST_F(InterpPipe, ADotAtThePollGoesToTheExit) {
  input = ".";
  Unit u = pipe_loop(1000);
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(result_int(), -200) << "the stop is seen at the 200th row";
  input = "x";
  Unit v = pipe_loop(300);
  ASSERT_EQ(run(v).number, 0);
  EXPECT_EQ(result_int(), 300) << "another byte is consumed and ignored";
  EXPECT_TRUE(input.empty());
}

// A NULL row of a three-member record is 'R' and twelve zero bytes; a
// second PIPE_ROW of another row type reads its own description.
TEST_F(InterpPipe, NullRecordRowAndOwnDescriptions) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  u.op(PLOP_CONST_NULL).op(PLOP_PIPE_ROW, {0, TID_RECORD, 3, TID_I4, TID_CHAR, TID_I8});
  u.op(PLOP_CONST_NULL).op(PLOP_PIPE_ROW, {0, TID_I4});
  u.op(PLOP_CONST_I, {1}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(sent, std::string("R") + std::string(12, '\0') + "R" + std::string(4, '\0'));
  EXPECT_EQ(result_int(), 1) << "the operand words did not run as code";
}

// Under a scan's sink the rows are collected, not sent, and the sink of an
// enclosing scan is hidden meanwhile.
TEST_F(InterpPipe, RowsGoToTheScansSink) {
  ASSERT_NE(plcoll_reads.pipe_open, nullptr);
  void *outer = plcoll_reads.pipe_open();
  void *token = plcoll_reads.pipe_open();
  Unit u = pipe_loop(450);
  const Outcome o = run(u);
  PlsObj *rows = plcoll_reads.pipe_close(token);
  PlsObj *none = plcoll_reads.pipe_close(outer);
  ASSERT_EQ(o.number, 0) << o.msg;
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(flushes, 0);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(plcoll_reads.kind(rows), TID_NTABLE);
  ASSERT_EQ(plcoll_reads.count(rows), 450);
  int64_t sum = 0;
  for (int32_t i = 1; i <= 450; i++) {
    ZPVar v{};
    plcoll_reads.get_tab_member(rows, i, &v);
    int32_t x;
    std::memcpy(&x, var_data(&v), 4);
    sum += x;
  }
  EXPECT_EQ(sum, 450 * 451 / 2);
  free_obj(rows);
}

// A cancel request is seen at the 200th piped row under a scan.
TEST_F(InterpPipe, CancelUnderAScan) {
  void *token = plcoll_reads.pipe_open();
  thd->abort_code = 101;
  Unit u = pipe_loop(1000);
  const Outcome o = run(u);
  free_obj(plcoll_reads.pipe_close(token));
  EXPECT_EQ(o.number, ERR_ABORT);
  thd->abort_code = 0;
}

// A client that has gone is seen at the 200th piped row under a scan.
TEST_F(InterpPipe, GoneClientUnderAScan) {
  void *token = plcoll_reads.pipe_open();
  pl_conn_alive_hook = [](SessionState *) { return false; };
  Unit u = pipe_loop(1000);
  const Outcome o = run(u);
  free_obj(plcoll_reads.pipe_close(token));
  EXPECT_EQ(o.number, ERR_ABORT);
}

}  // namespace interp_pipe_test
