// Test tools for the operators' parallel run and serial protocol, shared by
// the executor's operator tests.
//
// EjRecorder installs itself as the worker creator (ej_create_fn) while it
// lives and records a copy of every creation request; fail_call makes the
// named call raise 1125 instead (a dead node). Calls that answer a worker
// count (rpc_cre_seqscan_ej) get workers_at[node], else workers_default.
// MemRows is an in-memory input
// operator: it delivers fixed rows through its target values, counts its
// begin, next and stop calls and, in run, records what its parent passed and
// answers with a set producer count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "executor/ejcreate_iface.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "storage/gstore_lookup.h"
#include "types/zpvar.h"

namespace ej_mock {

// One recorded creation request; its own arguments by name.
struct EjCall {
  std::string call;
  EjRequest req;
  std::map<std::string, EjArg> args;
  std::vector<PE> pes;  // a copy of the PE array
  // A copy of tablets[first .. first + count - 1] of a call with a tablet
  // list (the caller frees its list on return).
  std::vector<Tablet> tablets;

  bool has(const char *name) const { return args.count(name) != 0; }
  int64_t num(const char *name) const {
    auto it = args.find(name);
    EXPECT_NE(it, args.end()) << call << " has no argument " << name;
    return it == args.end() ? INT64_MIN : it->second.num;
  }
  const void *ptr(const char *name) const {
    auto it = args.find(name);
    EXPECT_NE(it, args.end()) << call << " has no argument " << name;
    return it == args.end() ? nullptr : it->second.ptr;
  }
};

class EjRecorder {
 public:
  EjRecorder() : saved_(ej_create_fn) {
    active_ = this;
    ej_create_fn = record;
  }
  ~EjRecorder() {
    ej_create_fn = saved_;
    active_ = nullptr;
  }
  EjRecorder(const EjRecorder &) = delete;
  EjRecorder &operator=(const EjRecorder &) = delete;

  std::vector<EjCall> calls;
  std::string fail_call;  // a call of this name raises 1125
  std::map<uint16_t, int> workers_at;  // worker count answered per node
  int workers_default = 1;

 private:
  static void record(const EjRequest &req) {
    EjRecorder *r = active_;
    if (!r->fail_call.empty() && r->fail_call == req.call) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    EjCall c;
    c.call = req.call;
    c.req = req;
    for (int i = 0; i < req.argc; i++) c.args[req.args[i].name] = req.args[i];
    for (int i = 0; i < req.pe_num && req.pes; i++) c.pes.push_back(req.pes[i]);
    if (c.has("tablets") && c.has("first") && c.has("count") && c.args["tablets"].ptr) {
      auto *v = static_cast<XVector<Tablet> *>(const_cast<void *>(c.args["tablets"].ptr));
      for (int64_t i = c.args["first"].num; i < c.args["first"].num + c.args["count"].num; i++)
        c.tablets.push_back((*v)[static_cast<int>(i)]);
    }
    r->calls.push_back(c);
    if (req.created) {
      auto it = r->workers_at.find(req.pe.node);
      *req.created = it != r->workers_at.end() ? it->second : r->workers_default;
    }
  }
  static inline EjRecorder *active_ = nullptr;
  EjCreateFn saved_;
};

// A cell of a MemRows row: NULL, or the value's bytes.
struct MemCell {
  bool null = true;
  std::string bytes;
};
inline MemCell cell_null() { return MemCell{}; }
inline MemCell cell_i8(int64_t x) {
  MemCell c{false, std::string(8, '\0')};
  std::memcpy(c.bytes.data(), &x, 8);
  return c;
}
inline MemCell cell_str(const std::string &s) { return MemCell{false, s}; }

// What a parent passed to MemRows::run.
struct RunArgs {
  uint32_t parent_step;
  PE consumer;
  int32_t mode;
  int32_t key_num;
  Eval **keys;
  bool result_list;
};

class MemRows : public Scan {
 public:
  struct State : OpState {
    int64_t pos;  // rows delivered since begin
  };
  MemRows(int ncols, std::vector<std::vector<MemCell>> rows) : Scan(9990, sizeof(State)), data(std::move(rows)) {
    target_num = ncols;
  }
  ~MemRows() = default;

  void init(char *ws) override {
    State *s = state<State>(ws);
    values_free(s->values, target_num);
    std::memset(static_cast<void *>(s), 0, sizeof(State));
    s->values = values_alloc(target_num);
    inits++;
  }
  bool begin(char *ws) override {
    State *s = state<State>(ws);
    begins++;
    s->rows = 0;
    s->done = 0;
    s->pos = 0;
    return !begin_false;
  }
  bool next(char *ws) override {
    nexts++;
    if (!row_step(ws)) return false;
    State *s = state<State>(ws);
    if (s->pos >= static_cast<int64_t>(data.size())) {
      s->done = 1;
      for (int i = 0; i < target_num; i++) var_set_null(&s->values[i]);
      return false;
    }
    const auto &row = data[static_cast<size_t>(s->pos++)];
    for (int i = 0; i < target_num; i++) {
      ZPVar *v = &s->values[i];
      if (static_cast<size_t>(i) >= row.size() || row[static_cast<size_t>(i)].null) {
        var_set_null(v);
      } else {
        const std::string &b = row[static_cast<size_t>(i)].bytes;
        var_set_bytes(v, b.data(), static_cast<uint32_t>(b.size()));
      }
    }
    return true;
  }
  void stop(char *) override { stops++; }
  void clean(char *ws) override { values_free(state<State>(ws)->values, target_num); }
  int run(char *, uint64_t, int, PE *, uint32_t parent_step, PE consumer, int32_t mode, int32_t key_num,
          Eval **keys, XVector<EjeNode> &, XVector<EjeNode> *result) override {
    runs.push_back(RunArgs{parent_step, consumer, mode, key_num, keys, result != nullptr});
    return producers;
  }

  std::vector<std::vector<MemCell>> data;
  bool begin_false = false;  // begin answers false (no rows)
  int producers = 1;         // what run answers
  int inits = 0, begins = 0, nexts = 0, stops = 0;
  std::vector<RunArgs> runs;
};

}  // namespace ej_mock
