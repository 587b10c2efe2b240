// The PL debugger between two sessions: A traces B's blocks with TRACE.
// Attaching to oneself (E30867) and a second debugger of B (E30868) are
// refused; B's next block stops at its first statement; NEXT steps over a
// call, STEP into it; TRACE GET reads B's variables; TRACE STOP and TRACE
// END end B's stopped run with E19001; a tracer dropped while B is idle
// leaves B running freely; A's disconnect ends B's stopped run within 1 s.
#include <map>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

using Clock = std::chrono::steady_clock;

// B's block, one statement a line:
//   1 DECLARE x INT := 42;   3 TRC_P(1);   4 x := 43;   5 TRC_P(2);
const char *kBlock =
    "DECLARE x INT := 42;\n"
    "BEGIN\n"
    "  TRC_P(1);\n"
    "  x := 43;\n"
    "  TRC_P(2);\n"
    "END;";

// A block run on its own thread; done and the reply once it answers.
struct BlockRun {
  ZcConn *conn;
  std::string sql;
  std::atomic<bool> done{false};
  ZcReply reply;
  Clock::time_point ended;
  std::thread th;
  BlockRun(ZcConn *c, std::string s) : conn(c), sql(std::move(s)) {
    th = std::thread([this] {
      if (!zc_query(conn, sql, &reply)) {
        reply.failed = true;
        reply.error = "connection failed: " + conn->last_error;
      }
      ended = Clock::now();
      done = true;
    });
  }
  // Waits for the answer (deadline from test_ms); false on time-out, after
  // which the program cannot go on (the thread is left to the exit).
  bool wait(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(test_ms(ms));
    while (!done && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!done) {
      fail("the block did not end: " + sql);
      th.detach();
      return false;
    }
    th.join();
    return true;
  }
};

// The one row of a TRACE answer by column name ("" when absent).
std::map<std::string, std::string> row_of(const ZcReply &r) {
  std::map<std::string, std::string> m;
  if (r.failed || r.sets.empty() || r.sets.back().rows.size() != 1) return m;
  const ZcResultSet &s = r.sets.back();
  for (size_t i = 0; i < s.cols.size(); i++) m[s.cols[i].name] = zc_value_text(s.cols[i].type_id, s.rows[0][i]);
  return m;
}

std::map<std::string, std::string> trace_row(ZcConn *a, const std::string &cmd) {
  ZcReply r;
  if (!ok(a, cmd, &r)) return {};
  std::map<std::string, std::string> m = row_of(r);
  if (m.empty()) fail(cmd + ": not one row");
  return m;
}

// Waits until B's run has stopped: TRACE GET answers (550 before).
bool wait_stopped(ZcConn *a) {
  const auto end = Clock::now() + std::chrono::milliseconds(test_ms(20000));
  while (Clock::now() < end) {
    ZcReply r;
    if (!run(a, "TRACE GET x", &r)) return false;
    if (!r.failed) return true;
    if (r.error.find("E30550") == std::string::npos) {
      fail("TRACE GET while waiting: " + r.error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  fail("B's run did not stop");
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  Args args;
  if (!parse_args(argc, argv, "trace_sessions", &args)) return 2;
  ZcConn a, b, c;
  if (!open_session(&a, args) || !open_session(&b, args) || !open_session(&c, args)) return 1;
  const std::string sid_a = scalar(&a, "SELECT CAST(USERENV('SID') AS INT)");
  const std::string sid_b = scalar(&b, "SELECT CAST(USERENV('SID') AS INT)");
  expect_ok(&b, "CREATE OR REPLACE PROCEDURE TRC_P(a INT) IS\n  y INT;\nBEGIN\n  y := a;\n  y := y + 1;\nEND;");

  // Attaching: not to oneself, not to a session another debugger traces.
  expect_error(&a, "TRACE STEP", "E30550");
  expect_ok(&a, "TRACE BEGIN");
  expect_error(&a, "TRACE SESSION " + sid_a, "E30867");
  expect_ok(&a, "TRACE SESSION " + sid_b);
  expect_ok(&c, "TRACE BEGIN");
  expect_error(&c, "TRACE SESSION " + sid_b, "E30868");
  expect_ok(&c, "TRACE END");

  // Stepping: the first stop is the declaration (line 1), so NEXT goes to
  // line 3; NEXT over TRC_P(1) stays in the block; STEP enters TRC_P.
  {
    BlockRun run_b(&b, kBlock);
    if (wait_stopped(&a)) {
      auto at = trace_row(&a, "TRACE NEXT");
      expect(at["L1"] == "3" && at["STATUS"] == "2" && at["OBJTYPE"] == "7" && at["OBJID"] == "0",
             "NEXT from the first stop reaches line 3 of the block: L1 " + at["L1"] + " STATUS " + at["STATUS"]);
      expect(at.count("C1") && at.count("L2") && at.count("C2"), "the trace information has C1, L2 and C2");
      ZcReply r;
      if (ok(&a, "TRACE GET x", &r)) {
        const auto got = row_of(r);
        expect(got.count("TYPE") && got.at("TYPE") == "INTEGER" && got.at("VALUE") == "42",
               "TRACE GET x gives ('INTEGER', '42')");
      }
      // An expression over B's variables is computed in A's session.
      if (ok(&a, "TRACE GET x * 2 + 1, UPPER('ab')", &r) && !r.sets.empty() && r.sets.back().rows.size() == 2) {
        const ZcResultSet &s = r.sets.back();
        const std::string v0 = zc_value_text(s.cols[1].type_id, s.rows[0][1]);
        const std::string v1 = zc_value_text(s.cols[1].type_id, s.rows[1][1]);
        expect(v0 == "85" && v1 == "AB", "TRACE GET computes expressions: " + v0 + ", " + v1);
      } else {
        fail("TRACE GET x * 2 + 1, UPPER('ab'): not two rows");
      }
      at = trace_row(&a, "TRACE NEXT");
      expect(at["L1"] == "4" && at["OBJID"] == "0", "NEXT over TRC_P(1) stays out of it: L1 " + at["L1"]);
      at = trace_row(&a, "TRACE NEXT");
      expect(at["L1"] == "5", "NEXT goes on to line 5: L1 " + at["L1"]);
      at = trace_row(&a, "TRACE STEP");
      const std::string p_id = scalar(&c, "SELECT OBJ_ID FROM SYS_OBJECTS WHERE OBJ_NAME = 'TRC_P'");
      expect(at["OBJTYPE"] == "7" && at["OBJID"] == p_id && at["L1"] == "4",
             "STEP enters TRC_P (id " + p_id + ") at its line 4: OBJID " + at["OBJID"] + " L1 " + at["L1"]);
      if (ok(&a, "TRACE GET a, nothing_here", &r)) {
        expect(!r.sets.empty() && r.sets.back().rows.size() == 2, "TRACE GET gives one row per expression");
        if (!r.sets.empty() && r.sets.back().rows.size() == 2) {
          const ZcResultSet &s = r.sets.back();
          expect(zc_value_text(s.cols[1].type_id, s.rows[0][1]) == "2", "TRC_P's a is 2");
          // An empty text goes out with length 0, which the client reads
          // as NULL.
          expect(s.rows[1][0].bytes.empty() && s.rows[1][1].bytes.empty(), "an unknown name gives empty texts");
        }
      }
      // A breakpoint on TRC_P's line 5; TRACE RUN BREAK stops there and
      // shows the call stack, the block's frame last.
      at = trace_row(&a, "TRACE ADD BREAK 5 OF TRC_P");
      expect(at["L1"] == "5" && at["OBJID"] == p_id, "ADD BREAK reports TRC_P's line 5: L1 " + at["L1"]);
      if (ok(&a, "TRACE RUN BREAK", &r) && !r.sets.empty()) {
        const ZcResultSet &s = r.sets.back();
        std::string stack;
        for (const auto &row : s.rows)
          stack += zc_value_text(s.cols[0].type_id, row[0]) + ":" + zc_value_text(s.cols[1].type_id, row[1]) + " ";
        expect(s.cols.size() == 2 && s.cols[0].name == "FRAME" && s.cols[1].name == "LINE" &&
                   stack == "TRC_P:5 _StartUp:5 ",
               "the call stack at the breakpoint: " + stack);
      }
      expect_ok(&a, "TRACE DROP BREAK 5 OF TRC_P");
      expect_error(&a, "TRACE DROP BREAK 5 OF TRC_P", "E30555");
      expect_error(&a, "TRACE ADD BREAK 40 OF TRC_P", "E30552");
      expect_ok(&a, "TRACE STOP");
    }
    if (run_b.wait(20000))
      expect(run_b.reply.failed && run_b.reply.error.find("E19001") != std::string::npos,
             "TRACE STOP ends B's run with E19001: " + run_b.reply.error);
  }
  expect(scalar(&b, "SELECT 1") == "1", "B answers after its stopped run");

  // A breakpoint in a package member (line 6 of the body): TRACE CONTINUE
  // runs B's block to it; TRACE RUN lets the block end.
  expect_ok(&b, "CREATE OR REPLACE PACKAGE TRC_PK IS PROCEDURE q(n INT); END;");
  expect_ok(&b,
            "CREATE OR REPLACE PACKAGE BODY TRC_PK IS\nPROCEDURE q(n INT) IS\n  z INT;\nBEGIN\n  z := n;\n"
            "  z := z * 2;\nEND;\nEND TRC_PK;");
  const std::string pk_id = scalar(&c, "SELECT OBJ_ID FROM SYS_OBJECTS WHERE OBJ_NAME = 'TRC_PK'");
  expect_ok(&a, "TRACE SESSION " + sid_b);
  {
    auto at = trace_row(&a, "TRACE ADD BREAK 6 OF TRC_PK");
    expect(at["L1"] == "6" && at["OBJTYPE"] == "18" && at["OBJID"] == pk_id,
           "ADD BREAK in the package body: L1 " + at["L1"] + " OBJTYPE " + at["OBJTYPE"] + " OBJID " + at["OBJID"]);
    BlockRun run_b(&b, "BEGIN\n  TRC_PK.q(5);\nEND;");
    if (wait_stopped(&a)) {
      at = trace_row(&a, "TRACE CONTINUE");
      expect(at["L1"] == "6" && at["STATUS"] == "4" && at["OBJTYPE"] == "18",
             "TRACE CONTINUE stops at the package breakpoint: L1 " + at["L1"] + " STATUS " + at["STATUS"]);
      expect_ok(&a, "TRACE DROP BREAK 6 OF TRC_PK");
      expect_ok(&a, "TRACE RUN");
    }
    if (run_b.wait(20000)) expect(!run_b.reply.failed, "B's block ends after TRACE RUN: " + run_b.reply.error);
  }
  expect_ok(&b, "DROP PACKAGE TRC_PK");

  // TRACE END while B is stopped ends B's run.
  expect_ok(&a, "TRACE SESSION " + sid_b);
  {
    BlockRun run_b(&b, kBlock);
    if (wait_stopped(&a)) expect_ok(&a, "TRACE END");
    if (run_b.wait(20000))
      expect(run_b.reply.failed && run_b.reply.error.find("E19001") != std::string::npos,
             "TRACE END ends B's stopped run with E19001: " + run_b.reply.error);
  }

  // TRACE END while B is idle unbinds: B's next block runs freely.
  expect_ok(&a, "TRACE BEGIN");
  expect_ok(&a, "TRACE SESSION " + sid_b);
  expect_ok(&a, "TRACE END");
  {
    BlockRun run_b(&b, kBlock);
    if (run_b.wait(20000)) expect(!run_b.reply.failed, "B's block runs freely after TRACE END: " + run_b.reply.error);
  }

  // A's disconnect while B is stopped ends B's run within 1 s.
  expect_ok(&a, "TRACE BEGIN");
  expect_ok(&a, "TRACE SESSION " + sid_b);
  {
    BlockRun run_b(&b, kBlock);
    if (wait_stopped(&a)) {
      const auto t0 = Clock::now();
      zc_close(&a);
      if (run_b.wait(20000)) {
        expect(run_b.reply.failed && run_b.reply.error.find("E19001") != std::string::npos,
               "A's disconnect ends B's run with E19001: " + run_b.reply.error);
        expect(run_b.ended - t0 < std::chrono::milliseconds(test_ms(1000)), "B's run ends within 1 s");
      }
    } else {
      zc_close(&a);
      run_b.wait(20000);
    }
  }
  expect(scalar(&b, "SELECT 1") == "1", "B answers after its debugger left");
  expect_ok(&b, "DROP PROCEDURE TRC_P");
  zc_close(&b);
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
