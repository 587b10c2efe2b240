// The change-capture send of DDL text: the installed sender receives the
// statement with its secret literals masked, as the logs write it, and
// without a sender the send is refused.
#include <gtest/gtest.h>

#include <string>

#include "catalog/modi_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "zp_raised.h"

namespace modi_send_test {

struct Sent {
  static inline std::string sql;
  static inline int action, db, schema, kind, obj;
};

void record(int action, int db, int schema, int kind, int obj, const char *sql, Table *, bool) {
  Sent::sql = sql, Sent::action = action, Sent::db = db, Sent::schema = schema, Sent::kind = kind, Sent::obj = obj;
}

struct SenderScope {
  ModiDdlSendFn saved = modi_ddl_send_fn;
  explicit SenderScope(ModiDdlSendFn fn) { modi_ddl_send_fn = fn; }
  ~SenderScope() { modi_ddl_send_fn = saved; }
};

TEST(ModiSendDdl, TheSenderReceivesSecretsMasked) {
  init_mem_mgr();
  SenderScope s(record);
  struct Case {
    const char *sql, *sent;
  } cases[] = {
      {"ALTER USER u1 IDENTIFIED BY 'Secret_123'", "ALTER USER u1 IDENTIFIED BY '******'"},
      {"CREATE ENCRYPTOR 'enc1' BY 'EncKey_1'", "CREATE ENCRYPTOR 'enc1' BY '******'"},
      {"TRUNCATE TABLE t", "TRUNCATE TABLE t"},
  };
  for (const Case &c : cases) {
    modi_send_ddl(9, 3, 4, 5, 77, c.sql, nullptr, true);
    EXPECT_EQ(Sent::sql, c.sent) << c.sql;
  }
  EXPECT_EQ(Sent::action, 9);
  EXPECT_EQ(Sent::db, 3);
  EXPECT_EQ(Sent::schema, 4);
  EXPECT_EQ(Sent::kind, 5);
  EXPECT_EQ(Sent::obj, 77);
}

TEST(ModiSendDdl, WithoutASenderTheSendIsRefused) {
  init_mem_mgr();
  SenderScope s(nullptr);
  EXPECT_EQ(zp_test::raised([] { modi_send_ddl(10, 1, 1, 5, 9, "DROP TABLE t", nullptr, true); }), ERR_NO_SUPPORT);
}

}  // namespace modi_send_test
