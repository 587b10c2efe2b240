// The per-execution workspace and the shared protocol pieces: see
// workspace.h.
#include "executor/workspace.h"

#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/zpvar.h"

// Gives operators their workspace offsets, step numbers and zeroed memory. Each reservation made
// while a tree is built advances a per-thread counter, whose final value is the length to pass to
// ws_alloc. WsBuild saves and restores that counter, so builds can nest.
int32_t ws_counter() { return curr_thd()->ws_len; }
void set_ws_counter(int32_t n) { curr_thd()->ws_len = n; }

int32_t ws_reserve(int32_t n) {
  Thd *t = curr_thd();
  int32_t off = t->ws_len;
  // Rounding keeps later offsets multiples of 8 when counting starts at 0: a request for 20 bytes
  // advances the counter by 24.
  t->ws_len += (n + 7) & ~7;
  return off;
}

WsBuild::WsBuild() : saved_(ws_counter()) { set_ws_counter(0); }
WsBuild::~WsBuild() { set_ws_counter(saved_); }
int32_t WsBuild::length() const { return ws_counter(); }

void reset_step_no() { curr_thd()->step_no = 0; }
uint16_t next_step_no() { return ++curr_thd()->step_no; }

char *ws_alloc(MemCtx *ctx, int32_t len) {
  size_t n = len > 0 ? static_cast<size_t>(len) : 8;
  return static_cast<char *>(mc_alloc0(ctx ? ctx : curr_mem(), n));
}

bool take_interrupt_word() {
  constexpr int32_t kAbortByAdmin = 101;
  // Read first: an exchange on a word that is nearly always 0 would write
  // the shared line each time.
  int32_t *word = &curr_thd()->abort_code;
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == 0) return false;
  // Reading and clearing in one step means a code stored after the load above is examined here,
  // not overwritten unseen.
  return __atomic_exchange_n(word, 0, __ATOMIC_ACQ_REL) == kAbortByAdmin;
}

ZPVar *values_alloc(int n) {
  if (n <= 0) return nullptr;
  return static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(n)));
}

void values_free(ZPVar *&vals, int n) {
  if (!vals) return;
  for (int i = 0; i < n; i++) var_free(&vals[i]);
  mc_free(vals);
  vals = nullptr;
}

bool var_is_true(const ZPVar *v) { return !var_is_null(v) && static_cast<int8_t>(var_data(v)[0]) > 0; }
