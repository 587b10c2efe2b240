// Recording double of the store copy operations (storage/store_copy_iface.h)
// and of drop_tmp_store, linked into this test program in place of the
// stand-in: each call is recorded and answered as the case scripted it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace store_copy_double {

struct Call {
  std::string op;  // "replicate", "build_dup", "drop_tmp", "repli_local", "repli_remote"
  uint32_t sto;
  int node;
  uint32_t target_sto;
};

struct Script {
  std::vector<Call> calls;
  uint32_t replicate_result = 0;  // target store of replicate_store
  bool replicate_copied = true;
  bool build_dup_result = true;
  int memory_result = 1;          // result of the memory-image copies
  int raise_error = 0;            // nonzero: every call raises it (level 3)
};

// The script of the running case; reset() before use.
Script &script();
void reset();

}  // namespace store_copy_double
