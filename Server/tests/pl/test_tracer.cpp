// The tracer's state machine: a unit runs on the test thread in a traced
// session while a debugger thread sends TRACE commands; the stops are read
// from the tracer record (line, status, depth) and the outcome of the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "frame/session_state.h"
#include "interp_fixture.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/tracer.h"
#include "zp_test_util.h"

using plfix::Outcome;
using plfix::Unit;

namespace {

constexpr int32_t kDebuggerId = 1, kTracedId = 2;

SessionState *g_sessions[3];
std::string g_sent;

void capture_send(SessionState *, const void *data, int len) { g_sent.append(static_cast<const char *>(data), len); }
void no_flush(SessionState *) {}
const DBCOps kCapture = {capture_send, no_flush};

void find_session(int32_t id, void (*fn)(SessionState *, void *), void *arg) {
  fn(id >= 1 && id <= 2 ? g_sessions[id] : nullptr, arg);
}

// Lines below are 0-based as the position table holds them; the debugger
// shows them + 1.
//   line 0: x := 42          line 1: sub()          line 2: x := 43
//   sub, line 9: a statement of its own
struct TracedUnit {
  Unit u;
  int stmt_b = 0;
  TracedUnit() {
    u.op(PLOP_ADJ_SP, {1, 0});
    int a = u.here();
    u.op(PLOP_CONST_I, {42}).op(PLOP_STO, {0});
    u.stmt(a, u.here() - 1, 0, 2);
    stmt_b = u.here();
    u.op(PLOP_LCALL, {0, 1}).op(PLOP_POP);
    u.stmt(stmt_b, u.here() - 1, 1, 2);
    int c = u.here();
    u.op(PLOP_CONST_I, {43}).op(PLOP_STO, {0});
    u.stmt(c, u.here() - 1, 2, 2);
    u.op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
    const int sub = u.here();
    u.code[stmt_b + 1] = sub;
    u.code.push_back(0);
    u.code.push_back(0);
    u.op(PLOP_ADJ_SP, {0, 0});
    int d = u.here();
    u.op(PLOP_CONST_I, {7}).op(PLOP_POP);
    u.stmt(d, u.here() - 1, 9, 2);
    u.op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  }
};

// The tracer's stop as the debugger sees it.
struct Stop {
  int line = 0;  // 1-based, 0 without a stop
  int status = 0;
  int depth = 0;
};

class TracerTest : public plfix::InterpTest {
 public:
  void SetUp() override {
    InterpTest::SetUp();
    debugger = SessionState{};
    traced = SessionState{};
    debugger.ops = &kCapture;
    debugger.sess_id = kDebuggerId;
    debugger.result_char = 1;
    traced.ops = &kCapture;
    traced.sess_id = kTracedId;
    g_sessions[1] = &debugger;
    g_sessions[2] = &traced;
    saved_calls = trace_calls;
    trace_calls.with_session = find_session;
    thd->user_id = -1;
  }
  void TearDown() override {
    thd->conn = nullptr;
    trace_stop(&debugger);
    trace_stop(&traced);
    trace_calls = saved_calls;
    InterpTest::TearDown();
  }

  // A TRACE command of the debugging session on the calling thread: 0 or
  // the error it raised.
  int trace(int32_t cmd, int32_t session = 0, const char *object = nullptr, int32_t position = 0) {
    Thd *t = curr_thd();
    SessionState *saved = t->conn;
    const int32_t saved_user = t->user_id;
    t->conn = &debugger;
    t->user_id = -1;
    TraceStmt s{};
    s.trace_cmd = cmd;
    s.session_id = session;
    s.object = const_cast<char *>(object);
    s.position = position;
    int err = 0;
    try {
      dml_do_trace(&s);
    } catch (const ZPEx &e) {
      err = e.number;
    }
    t->conn = saved;
    t->user_id = saved_user;
    return err;
  }

  Tracer *tracer() { return static_cast<Tracer *>(debugger.tracer); }
  Thd *traced_thd() { return thd; }

  Stop stop_now() {
    pthread_mutex_lock(&trace_mutex);
    Stop s;
    Tracer *tr = tracer();
    if (tr != nullptr && tr->ack == 1 && tr->status != TRS_IDLE) {
      s.line = (tr->stmt_pos >> 16) + 1;
      s.status = tr->status;
      s.depth = tr->paused_depth;
    }
    pthread_mutex_unlock(&trace_mutex);
    return s;
  }

  // Waits (with a deadline) until the traced run has stopped.
  Stop wait_stop() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(10000));
    while (std::chrono::steady_clock::now() < end) {
      Stop s = stop_now();
      if (s.line != 0) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Stop{};
  }

  // Runs the unit in the traced session while script drives the debugger
  // on another thread; the run's outcome (the block runner's end unbinds).
  Outcome traced_run(const std::function<void()> &script) {
    std::thread dbg([&] { script(); });
    thd->conn = &traced;
    Outcome o = run(unit.u);
    trace_unbind(&traced);
    thd->conn = nullptr;
    dbg.join();
    return o;
  }

  void attach() {
    ASSERT_EQ(trace(TRACE_BEGIN), 0);
    ASSERT_EQ(trace(TRACE_SESSION, kTracedId), 0);
  }

  SessionState debugger{}, traced{};
  TracerTest *self = this;
  TraceCalls saved_calls{};
  TracedUnit unit;
};

// The first stop is the block's first statement; NEXT over the call stays
// out of the callee, STEP enters it; STEP OUT comes back to the caller at a
// shallower depth; TRACE RUN lets the run end, after which the tracer is
// idle and unbound.
TEST_F(TracerTest, StepOverStaysOutOfACallStepIntoEntersIt) {
  attach();
  std::vector<Stop> over, into;
  Outcome o = traced_run([&] {
    over.push_back(wait_stop());
    EXPECT_EQ(trace(TRACE_NEXT), 0);
    over.push_back(stop_now());
    EXPECT_EQ(trace(TRACE_NEXT), 0);
    over.push_back(stop_now());
    EXPECT_EQ(trace(TRACE_RUN), 0);
  });
  EXPECT_EQ(o.number, 0);
  ASSERT_EQ(over.size(), 3u);
  EXPECT_EQ(over[0].line, 1);
  EXPECT_EQ(over[0].status, TRS_STMT);
  EXPECT_EQ(over[1].line, 2);
  EXPECT_EQ(over[2].line, 3);
  EXPECT_EQ(over[2].depth, 1);
  EXPECT_EQ(traced.tracer, nullptr);
  EXPECT_EQ(tracer()->status, TRS_IDLE);

  ASSERT_EQ(trace(TRACE_SESSION, kTracedId), 0);
  o = traced_run([&] {
    into.push_back(wait_stop());
    EXPECT_EQ(trace(TRACE_STEP), 0);
    into.push_back(stop_now());
    EXPECT_EQ(trace(TRACE_STEP), 0);
    into.push_back(stop_now());
    EXPECT_EQ(trace(TRACE_OUT), 0);
    into.push_back(stop_now());
    EXPECT_EQ(trace(TRACE_RUN), 0);
  });
  EXPECT_EQ(o.number, 0);
  ASSERT_EQ(into.size(), 4u);
  EXPECT_EQ(into[1].line, 2);
  EXPECT_EQ(into[2].line, 10);
  EXPECT_EQ(into[2].depth, 2);
  EXPECT_EQ(into[3].line, 2);
  EXPECT_EQ(into[3].status, TRS_OUT);
  EXPECT_EQ(into[3].depth, 1);
}

// Every way a stopped run can lose its debugger ends it with level 4,
// error 1, and leaves the traced session unbound: TRACE STOP, TRACE END,
// the debugger's connection lost, and a kill of the traced session.
TEST_F(TracerTest, AStoppedRunEndsWhenTheDebuggerLetsGoOrIsLost) {
  static std::atomic<bool> debugger_alive{true};
  pl_conn_alive_hook = [](SessionState *s) { return s->sess_id != kDebuggerId || debugger_alive.load(); };
  const struct {
    const char *name;
    std::function<void(TracerTest *)> end;
  } cases[] = {
      {"TRACE STOP", [](TracerTest *t) { EXPECT_EQ(t->trace(TRACE_STOP), 0); }},
      {"TRACE END", [](TracerTest *t) { EXPECT_EQ(t->trace(TRACE_END), 0); }},
      {"lost debugger", [](TracerTest *) { debugger_alive = false; }},
      {"kill", [](TracerTest *t) { __atomic_store_n(&t->traced_thd()->abort_code, 101, __ATOMIC_RELEASE); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    debugger_alive = true;
    attach();
    const auto t0 = std::chrono::steady_clock::now();
    Outcome o = traced_run([&] {
      EXPECT_EQ(wait_stop().line, 1);
      c.end(self);
    });
    EXPECT_EQ(o.number, ERR_ABORT);
    EXPECT_EQ(o.level, ZP_ABORT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(test_ms(5000)));
    EXPECT_EQ(traced.tracer, nullptr);
    EXPECT_EQ(thd_exec(thd)->level, 0);
    EXPECT_EQ(thd_exec(thd)->top, 0);
    trace(TRACE_END);
  }
}

// A tracer dropped while bound and idle unbinds at once: the session's
// next run does not stop. Attaching checks its tracer, the target and
// that target's own link.
TEST_F(TracerTest, DroppingAnIdleTracerUnbindsAndAttachingChecksItsTarget) {
  EXPECT_EQ(trace(TRACE_SESSION, kTracedId), 550);
  EXPECT_EQ(trace(TRACE_STEP), 550);
  attach();
  EXPECT_EQ(trace(TRACE_SESSION, kTracedId), 869);  // already bound
  EXPECT_EQ(trace(TRACE_GET), 550);                  // bound but not stopped
  ASSERT_EQ(trace(TRACE_END), 0);
  EXPECT_EQ(traced.tracer, nullptr);
  thd->conn = &traced;
  EXPECT_EQ(run(unit.u).number, 0);
  thd->conn = nullptr;

  ASSERT_EQ(trace(TRACE_BEGIN), 0);
  EXPECT_EQ(trace(TRACE_SESSION, kDebuggerId), 867);
  EXPECT_EQ(trace(TRACE_SESSION, 7), 866);
  int dummy = 0;
  traced.tracer = &dummy;  // another debugger's tracer
  EXPECT_EQ(trace(TRACE_SESSION, kTracedId), 868);
  traced.tracer = nullptr;
}

// Breakpoints: 200 may be set, the 201st raises 554; setting one again
// only reports it; clearing one not set raises 555, a line outside the
// unit 552. A breakpoint stops TRACE BREAK's run there (status 4).
TEST_F(TracerTest, BreakpointsAreLimitedTo200AndStopTheRun) {
  static Unit big;
  big = Unit{};
  big.op(PLOP_ADJ_SP, {0, 0});
  for (int i = 0; i < 201; i++) {
    int a = big.here();
    big.op(PLOP_NULLOP);
    big.stmt(a, a, i, 0);
  }
  big.op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  big.build();
  static Procedure *units[2];
  units[0] = &big.proc;
  units[1] = unit.u.build();
  trace_calls.find_units = [](SessionState *, const char *name) -> List * {
    Procedure *p = std::string(name) == "BIG" ? units[0] : std::string(name) == "T" ? units[1] : nullptr;
    return p != nullptr ? lappend(nullptr, p) : nullptr;
  };
  ASSERT_EQ(trace(TRACE_BEGIN), 0);
  for (int line = 1; line <= 200; line++) ASSERT_EQ(trace(TRACE_ADD_BREAK, 0, "BIG", line << 16), 0) << line;
  EXPECT_EQ(trace(TRACE_ADD_BREAK, 0, "BIG", 5 << 16), 0);  // set already
  EXPECT_EQ(tracer()->break_count, 200);
  EXPECT_EQ(trace(TRACE_ADD_BREAK, 0, "BIG", 201 << 16), 554);
  EXPECT_EQ(trace(TRACE_ADD_BREAK, 0, "BIG", 300 << 16), 552);
  EXPECT_EQ(trace(TRACE_ADD_BREAK, 0, "NONE", 1 << 16), 552);
  EXPECT_EQ(trace(TRACE_DROP_BREAK, 0, "BIG", 7 << 16), 0);
  EXPECT_EQ(trace(TRACE_DROP_BREAK, 0, "BIG", 7 << 16), 555);
  EXPECT_EQ(tracer()->break_count, 199);
  EXPECT_EQ(trace(TRACE_ADD_BREAK, 0, "a.b.c.d", 1 << 16), int(OBJ_NAME_ERR));

  ASSERT_EQ(trace(TRACE_ADD_BREAK, 0, "T", 3 << 16), 0);
  ASSERT_EQ(trace(TRACE_SESSION, kTracedId), 0);
  Stop at;
  Outcome o = traced_run([&] {
    EXPECT_EQ(wait_stop().line, 1);
    EXPECT_EQ(trace(TRACE_CONTINUE), 0);
    at = stop_now();
    EXPECT_EQ(trace(TRACE_RUN), 0);
  });
  EXPECT_EQ(o.number, 0);
  EXPECT_EQ(at.line, 3);
  EXPECT_EQ(at.status, TRS_BREAK);
}

}  // namespace
