// The DDL tests' catalog: the session tables of session_fixture.h with
// user 1 holding the database-wide administrator grant, tables and indexes
// made from CREATE text, and their ids and stores read back.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/sysvars.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "session_fixture.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "txn/transctl.h"
#include "zp_raised.h"

namespace ddl_fixture {

// Whether global store g is a live store of table id of database 1.
inline bool store_of(uint32_t g, int id) {
  GStore r{};
  return g != 0 && reget_gstore(g, r) && r.gsto_no == g &&
         r.obj_key == ((uint64_t{1} << 32) | static_cast<uint32_t>(id));
}

class DdlTables : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = 1;
    grant_admin();
  }
  // Restores the store copies, evicts the tables the case may have made
  // (ids 0x100000 on, made_ids_ of them) and ends the session.
  void TearDown() override {
    if (saved_copy_ >= 0) default_copy_num = saved_copy_;
    for (int id = 0x100000; id < 0x100000 + made_ids_; id++) loaded_.emplace_back(1, id);
    close_session([] { cache_rmv_db_acls(1); });
  }

  // One node: one copy of every store, until TearDown.
  void use_one_copy() {
    saved_copy_ = default_copy_num;
    default_copy_num = 1;
  }

  // CREATE TABLE or CREATE INDEX text in a committed transaction of its
  // own; a failure fails the case.
  void ddl(const std::string &text) {
    TransCtl *b = begin();
    int err = zp_test::raised([&] {
      List *l = parse_request(&dbc, text.c_str());
      Node *n = static_cast<Node *>(lfirst(l));
      if (n->tag == T_CreateTabStmt)
        do_create_table(reinterpret_cast<CreateTabStmt *>(n));
      else
        do_cre_index(reinterpret_cast<IndexStmt *>(n));
    });
    ASSERT_EQ(err, 0) << text << ": " << curr_thd()->err_msg;
    commit(b);
    drop_delay_gstores();
  }

  // Table name of database 1 opened in the current transaction; a missing
  // table fails the case.
  Table *open(const char *name) {
    Table *t = open_table(1, name, LOCK_IS, -1);
    EXPECT_NE(t, nullptr) << name;
    return t;
  }

  // The id of table name of database 1, 0 when there is none.
  int table_id(const char *name, LockT lock = LOCK_IS) {
    TransCtl *b = begin();
    Table *t = open_table(1, name, lock, -1);
    const int id = t != nullptr ? t->obj_id : 0;
    commit(b);
    return id;
  }

  int made_ids_ = 100;

 private:
  int saved_copy_ = -1;
};

}  // namespace ddl_fixture
