// The analysis tests' catalog: the calling thread bound to a test session of
// database 1, schema 1, in UTF-8, restored at the end, and tables defined
// with their catalog rows.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "catalog/cata_reg.h"
#include "net/dbc.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "security/auths.h"
#include "types/registry.h"

namespace analyze_test {

class SessionTables : public table_test::TableEnv {
 protected:
  DBC dbc{};
  TransCtl *trans_ = nullptr;

  // Binds the thread to dbc (call after TableEnv::SetUp).
  void open_session() {
    dbc.compat_mode = 0;
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    Thd *t = curr_thd();
    saved_conn_ = t->conn;
    saved_cset_ = t->sess_cset;
    saved_db_ = t->db_id;
    saved_schema_ = t->schema_id;
    saved_user_ = t->user_id;
    t->conn = &dbc;
    t->sess_cset = &zp_charset_utf8_general_ci;
    t->db_id = 1;
    t->schema_id = 1;
    t->err_level = t->err_no = 0;
  }
  // The built-in aggregates and functions (registered once per process),
  // then open_session.
  void open_session_with_functions() {
    static std::once_flag regs;
    std::call_once(regs, [] {
      init_buildin_aggrs();
      init_buildin_mthds();
    });
    open_session();
  }
  // Commits the case's transaction, runs after_commit, gives the thread its
  // own session back and ends the catalog.
  void close_session(const std::function<void()> &after_commit = nullptr) {
    if (trans_ != nullptr) commit(trans_);
    if (after_commit) after_commit();
    Thd *t = curr_thd();
    t->conn = saved_conn_;
    t->sess_cset = saved_cset_;
    t->db_id = saved_db_;
    t->schema_id = saved_schema_;
    t->user_id = saved_user_;
    clear_parse_errors();
    clear_parse_err_pos();
    TableEnv::TearDown();
  }
  // The database-wide administrator grant of user 1, who makes and reads
  // the tables.
  void grant_admin() {
    TransCtl *b = begin();
    Table *acls = tab("SYS_ACLS");
    Record *r = record(acls);
    set_field_i4(r, acls, "DB_ID", 1);
    set_field_i4(r, acls, "GRANTOR_ID", 1);
    set_field_i4(r, acls, "GRANTEE_ID", 1);
    set_field_i4(r, acls, "OBJECT_ID", 0);
    set_field_i4(r, acls, "OBJECT_TYPE", 0);
    set_field_i8(r, acls, "AUTHORITY", static_cast<int64_t>(AUTH_DB_ADMIN));
    insert_table_row(acls, r, 0);
    commit(b);
    cache_rmv_db_acls(1);
  }
  // Reads rows of a system table with one integer key, in a transaction of
  // its own; f sees each row's cursor. The number of rows.
  template <class F>
  int scan(const char *systab, const char *key, int value, F f) {
    TransCtl *b = begin();
    int n = 0;
    ZPVar k = cata_int_key(value);
    CScanHold s(cscan_new(curr_mem(), 1, tab(systab), key, &k, false));
    if (s->begin())
      while (s->next()) {
        f(s.get());
        n++;
      }
    commit(b);
    return n;
  }
  // A table of database 1, schema 1 with its rows, evicted at the end.
  void define(int id, const char *name, std::vector<table_test::ColDef> cols, int acl = 15) {
    table_test::TabDef d;
    d.name = name;
    d.table_id = id;
    d.cols = std::move(cols);
    d.acl_mask = acl;
    define_table(d);
    loaded_.emplace_back(1, id);
  }

 private:
  SessionState *saved_conn_ = nullptr;
  const CharSet *saved_cset_ = nullptr;
  int32_t saved_db_ = 0, saved_schema_ = 0, saved_user_ = 0;
};

}  // namespace analyze_test
