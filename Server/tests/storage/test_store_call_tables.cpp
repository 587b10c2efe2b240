// The call tables through which storage reaches the layers above: no entry
// is ever null (a member added without its default or its install would
// crash at its first call).
#include <gtest/gtest.h>

#include <cstring>

#include "storage/txn_calls.h"
#include "txn/transctl.h"

namespace {

using AnyFn = void (*)();

// The number of null entries of a table of function pointers.
template <class T>
int null_entries(const T &table) {
  static_assert(sizeof(T) % sizeof(AnyFn) == 0, "a table holds function pointers only");
  AnyFn fns[sizeof(T) / sizeof(AnyFn)];
  std::memcpy(fns, &table, sizeof table);
  int n = 0;
  for (AnyFn f : fns) n += f == nullptr;
  return n;
}

TEST(StoreCallTables, NoEntryIsNull) {
  EXPECT_EQ(null_entries(store_lock_calls), 0);
  StoreTxnCalls saved = store_txn_calls;
  install_store_txn_calls();
  EXPECT_EQ(null_entries(store_txn_calls), 0);
  store_txn_calls = saved;
}

}  // namespace
