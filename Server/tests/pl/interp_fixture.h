// Running hand-written byte code through call_user_func: a unit built from
// words and pool items, run on the test thread, with its result cell.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "pl/interp.h"
#include "pl/opcodes.h"
#include "pl/pl_unit.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace plfix {

// A unit under construction: code words (two zero header words first),
// the literal pool and the position table.
struct Unit {
  std::vector<int32_t> code{0, 0};
  std::string pool;
  std::vector<CodeSrcPos> positions;
  Procedure proc{};

  int here() const { return static_cast<int>(code.size()); }
  Unit &op(uint32_t opcode, std::initializer_list<int32_t> operands = {}) {
    code.push_back(static_cast<int32_t>(opcode));
    for (int32_t w : operands) code.push_back(w);
    return *this;
  }
  // A pool item (32-bit length, then the bytes); its byte offset.
  int32_t item(const std::string &bytes) {
    const int32_t off = static_cast<int32_t>(pool.size());
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    pool.append(reinterpret_cast<const char *>(&n), 4);
    pool.append(bytes);
    pool.append(2, '\0');
    return off;
  }
  // The statement covering code [start, end] at line, column (from 0).
  Unit &stmt(int start, int end, int line, int col) {
    positions.push_back({start, end, line << 16 | col, line << 16 | (col + 1)});
    return *this;
  }
  Procedure *build() {
    proc = Procedure{};
    proc.name = const_cast<char *>("T");
    proc.code = code.data();
    proc.consts = pool.data();
    proc.entry = 0;
    proc.valid = 1;
    proc.rights = 1;
    proc.code_len = static_cast<int32_t>(code.size());
    proc.positions = positions.empty() ? nullptr : positions.data();
    proc.pos_count = static_cast<int32_t>(positions.size());
    return &proc;
  }
};

// The error a run raises: number, level and the thread's recorded position.
struct Outcome {
  int number = 0;
  int level = 0;
  int32_t pos = 0;
  std::string msg;
};

class InterpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    testing::internal::GetCapturedStdout();
    init_proc_env();
  }
  void SetUp() override {
    thd = curr_thd();
    pl_reset_thread(thd);
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->parse_pos = 0;
    thd->abort_code = 0;
    thd->sess_cset = &zp_charset_utf8_general_ci;
    thd->work_cset = &zp_charset_utf8_general_ci;
    std::memset(static_cast<void *>(&result), 0, sizeof result);
    saved_loop = max_loop_num;
    saved_trunc = str_trunc_warning;
  }
  void TearDown() override {
    max_loop_num = saved_loop;
    str_trunc_warning = saved_trunc;
    pl_conn_alive_hook = saved_hook;
    thd->conn = nullptr;
    thd_exec(thd)->params = nullptr;
    thd_exec(thd)->param_num = 0;
  }
  // Runs the unit; the outcome of a raise, or number 0.
  Outcome run(Unit &u, ZPVar *res = nullptr) {
    Outcome o;
    try {
      call_user_func(u.build(), res == nullptr ? &result : res, 0);
    } catch (const ZPEx &e) {
      o.number = e.number;
      o.level = e.level;
      o.pos = thd->parse_pos;
      o.msg = thd->err_msg;
    }
    return o;
  }
  std::string bytes_of(const ZPVar &v) const { return std::string(var_data(&v), v.len); }
  // Pushes a reference to target as the next run's argument (a unit taking
  // it starts with ADJ_SP locals 1): its stores reach target, which the
  // test reads after the run.
  void pass_by_ref(ZPVar *target) {
    Executor *ex = thd_exec(thd);
    if (ex->stack == nullptr) {
      Unit empty;
      empty.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_RET_NULL, {1});
      run(empty);
    }
    ZPVar *slot = &ex->stack[ex->top++];
    std::memset(static_cast<void *>(slot), 0, sizeof(ZPVar));
    slot->flags = VAR_NOTNULL | VAR_BYPTR | VAR_REF;
    slot->val.ptr = target;
  }

  Thd *thd = nullptr;
  ZPVar result{};
  int saved_loop = 0;
  bool saved_trunc = false;
  bool (*saved_hook)(SessionState *) = pl_conn_alive_hook;
};

}  // namespace plfix
