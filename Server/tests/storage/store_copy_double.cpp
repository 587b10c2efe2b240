// Recording double of the store copy operations (see the header).
#include "store_copy_double.h"

#include "frame/error.h"
#include "storage/store_copy_iface.h"
#include "storage/tmp_store.h"

namespace store_copy_double {

// Answers the store copy calls from one shared Script, kept in a function-local static. Each
// recorded operation logs its arguments first and then returns the scripted result, so a case sets
// the results before the call and reads the calls after it. The state outlives a case until
// reset() replaces it, log included.
Script &script() {
  static Script s;
  return s;
}

void reset() { script() = Script{}; }

namespace {
void record(const char *op, uint32_t sto, int node, uint32_t target) {
  // Logged before the raise, so a call that is scripted to fail still shows up in calls.
  script().calls.push_back({op, sto, node, target});
  if (script().raise_error) zp_raise(3, script().raise_error);
}

struct Mutexes {
  pthread_mutex_t m[128];
  Mutexes() {
    for (auto &x : m) pthread_mutex_init(&x, nullptr);
  }
};
Mutexes mutexes;
}  // namespace

}  // namespace store_copy_double

uint32_t replicate_store(uint32_t sto, int target, uint32_t target_sto, bool &copied) {
  copied = false;
  store_copy_double::record("replicate", sto, target, target_sto);
  // A zero result forces copied to false: with the default script, replicate_copied is true but
  // replicate_result is 0, so nothing counts as copied.
  copied = store_copy_double::script().replicate_result != 0 && store_copy_double::script().replicate_copied;
  return store_copy_double::script().replicate_result;
}

bool build_store_dup(uint32_t sto, int node) {
  store_copy_double::record("build_dup", sto, node, 0);
  return store_copy_double::script().build_dup_result;
}

// Recorded, then freed for real: temporary stores of the cases work as in
// the server.
void drop_tmp_store(uint32_t sto) {
  store_copy_double::record("drop_tmp", sto, 0, 0);
  free_tmp_store(sto);
}

// Not recorded. Ids with equal low seven bits share a mutex, e.g. 5 and 133.
pthread_mutex_t *store_op_mutex(uint32_t sto) { return &store_copy_double::mutexes.m[sto & 127]; }

int repli_local_memory_store(MStore *, uint32_t gno, uint32_t sto) {
  // The log's sto field holds gno here, and target_sto holds the store.
  store_copy_double::record("repli_local", gno, 0, sto);
  return store_copy_double::script().memory_result;
}

int replicate_memory_store(MStore *, uint32_t gno, int node, uint32_t sto) {
  store_copy_double::record("repli_remote", gno, node, sto);
  return store_copy_double::script().memory_result;
}
