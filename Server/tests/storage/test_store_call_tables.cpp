// The call tables through which storage reaches the layers above: no entry
// is ever null (a member added without its default or its install would
// crash at its first call), and until the cluster layer installs its
// messaging the remote cluster calls keep the single-node behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "frame/error.h"
#include "storage/clu_calls.h"
#include "storage/gstore.h"
#include "storage/txn_calls.h"
#include "txn/transctl.h"
#include "zp_raised.h"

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
  EXPECT_EQ(null_entries(clu_calls), 0);
  EXPECT_EQ(null_entries(store_lock_calls), 0);
  StoreTxnCalls saved = store_txn_calls;
  install_store_txn_calls();
  EXPECT_EQ(null_entries(store_txn_calls), 0);
  store_txn_calls = saved;
}

TEST(StoreCallTables, ClusterCallsWithoutMessaging) {
  GStore rec{};
  struct Case {
    const char *call;
    std::function<void()> run;
    int error;  // 0: returns
  };
  uint16_t nodes[3] = {};
  uint32_t stores[3] = {};
  bool copied = true;
  const Case cases[] = {
      {"rfc_alloc_db_id", [] { rfc_alloc_db_id(2); }, ERR_NO_SUPPORT},
      {"rfc_send_sync_db_id", [] { rfc_send_sync_db_id(2, 7); }, ERR_NO_SUPPORT},
      {"rpc_get_install_dir", [] { rpc_get_install_dir(2); }, ERR_NO_SUPPORT},
      {"rfc_sync_drop_gstores", [] { rfc_sync_drop_gstores(2, 9); }, ERR_NODE_FAILED},
      {"rfc_append_sys_space", [] { rfc_append_sys_space(2, 1); }, ERR_NODE_FAILED},
      {"rfc_set_store_mirror", [&] { rfc_set_store_mirror(2, 5, 0, nodes, stores, 0); }, ERR_NODE_FAILED},
      {"rfc_check_store_used", [] { rfc_check_store_used(2, 9, 3, 5); }, ERR_NODE_FAILED},
      {"rfc_replicate_store", [&] { rfc_replicate_store(2, 5, 3, 0, copied); }, ERR_NODE_FAILED},
      {"get_nodes_load", [] { get_nodes_load(); }, ERR_NODE_FAILED},
      {"rbc_sync_gstores_end", [] { rbc_sync_gstores_end(); }, 0},
      {"rbc_drop_stores_end", [] { rbc_drop_stores_end(); }, 0},
      {"rbc_renew_gstore_listens", [&] { rbc_renew_gstore_listens(rec); }, 0},
      {"rnt_alter_gstore", [&] { rnt_alter_gstore(rec); }, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(zp_test::raised(c.run), c.error) << c.call;
  EXPECT_FALSE(copied);  // a failed replication reports no data copied
}

}  // namespace
