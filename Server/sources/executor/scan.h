// The executor's operator base and the per-execution workspace.
//
// An operator object is built once per plan and never changed while it
// runs: everything an execution changes lives in a workspace (a char
// buffer) that each slot receives. A constructor reserves the operator's
// state by taking the calling thread's workspace counter as its offset and
// advancing the counter by the state's size; code that builds operators for
// its own use saves the counter, builds from 0 and restores it.
//
// Before a filter or a column expression of a row is evaluated, the scan
// that found the row publishes it in the thread's current-row slots, which
// column references and the pseudo columns read.
#pragma once

#include <cstdint>

// The calling thread's workspace counter: bytes reserved so far.
int32_t ws_counter();
void set_ws_counter(int32_t n);
// Reserves n bytes (rounded up to 8) and returns their offset.
int32_t ws_reserve(int32_t n);

// The current-row slots of the calling thread.
struct CurRow {
  const char *body;  // the row body (an SRow), expanded when compressed
  uint64_t pos;      // global store << 32 | block << 16 | slot
  uint64_t ver;      // the writer transaction id of the image
};
CurRow &cur_row();

class Scan {
 public:
  virtual ~Scan() = default;
  // The six slots the storage scans override.
  virtual void init(char *ws) = 0;
  virtual bool begin(char *ws) = 0;
  virtual bool next(char *ws) = 0;
  virtual void pause(char *ws);
  virtual void stop(char *ws) = 0;
  virtual void clean(char *ws) = 0;
  // The other slots, with their base behaviour.
  virtual bool marked(char *ws);
  virtual void mark(char *ws);
  virtual const char *label() const;
  virtual void rewind(char *ws);
  virtual bool is_tab_scan() const;
  virtual int run(char *ws);
  virtual bool get_matched(char *ws);

  int32_t tag;     // the node tag of the operator kind
  int32_t ws_off;  // offset of the state in the workspace

 protected:
  Scan(int32_t node_tag, int32_t state_size) : tag(node_tag), ws_off(ws_reserve(state_size)) {}
  template <class S>
  S *state(char *ws) const {
    return reinterpret_cast<S *>(ws + ws_off);
  }
};
