// The name of an open sequence in the catalog cache: an open by name under
// the object lock caches it, and whatever ends the sequence's life under
// that name takes it out again — a rolled-back CREATE (undo item 113), a
// committed DROP; a rolled-back DROP leaves the sequence drawing on. Each
// case fails on a cache that keeps the name: the name then leads to a
// sequence that no longer exists, and a new one of that name cannot be
// made (307) or draws the old one's values.
#include <gtest/gtest.h>

#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/sequence.h"
#include "net/dbc.h"
#include "test_table_fixture.h"
#include "txn/glock.h"
#include "zp_raised.h"

namespace seq_cache_test {

constexpr int kDb = 1;
constexpr int kSchema = 1;

class SeqCache : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    std::memset(static_cast<void *>(&dbc_), 0, sizeof dbc_);
    dbc_.db_id = kDb;
    dbc_.schema_id = kSchema;
    Thd *thd = curr_thd();
    saved_user_ = thd->user_id;
    thd->conn = &dbc_;
    thd->db_id = kDb;
    thd->schema_id = kSchema;
    thd->user_id = -1;
  }
  void TearDown() override {
    // The cache outlives the case: nothing of this case's home may stay.
    for (const char *n : {"SQC1", "SQC2", "SQC3"}) {
      if (ZPDBObj *o = cache_get_obj(kDb, kSchema, n)) close_sequence(o);
    }
    Thd *thd = curr_thd();
    thd->conn = nullptr;
    thd->user_id = saved_user_;
    TableEnv::TearDown();
  }

  int create(const char *name, int64_t start) {
    return cmd_create_sequence(kDb, kSchema, name, 0, false, start, 1, INT64_MAX, 1, 1, false, nullptr, false);
  }
  // The next value of name in a committed transaction of its own; -1 when
  // the name opens no sequence, -2 when the draw raised.
  int64_t draw(const char *name) {
    TransCtl *b = begin();
    int64_t v = -1;
    const int err = zp_test::raised([&] {
      Sequence *s = open_sequence(kDb, kSchema, name, LOCK_S);
      if (s != nullptr) v = get_next_seq_val(s);
    });
    commit(b);
    return err != 0 ? -2 : v;
  }
  bool cached(const char *name) {
    ObjInfo info{};
    return cache_get_obj_info(kDb, kSchema, name, info) && info.obj_type == OBJ_SEQUENCE;
  }

  DBC dbc_;
  int saved_user_ = 0;
};

TEST_F(SeqCache, NamesLeaveTheCacheWithTheirSequence) {
  // A CREATE rolled back after its own transaction opened the sequence.
  TransCtl *b = begin();
  ASSERT_EQ(zp_test::raised([&] {
              create("SQC1", 1);
              Sequence *s = open_sequence(kDb, kSchema, "SQC1", LOCK_S);
              ASSERT_NE(s, nullptr);
              EXPECT_EQ(get_next_seq_val(s), 1);
            }),
            0);
  EXPECT_TRUE(cached("SQC1"));
  rollback(b);
  EXPECT_FALSE(cached("SQC1"));
  EXPECT_EQ(draw("SQC1"), -1) << "the rolled-back sequence still draws";
  b = begin();
  EXPECT_EQ(zp_test::raised([&] { create("SQC1", 100); }), 0) << "the name stayed taken";
  commit(b);
  EXPECT_EQ(draw("SQC1"), 100);

  // A committed DROP, and the name made again with another start.
  b = begin();
  create("SQC2", 1);
  commit(b);
  EXPECT_EQ(draw("SQC2"), 1);
  EXPECT_TRUE(cached("SQC2"));
  b = begin();
  EXPECT_EQ(zp_test::raised([&] { drop_sequence(kDb, "SQC2", 0, false); }), 0);
  commit(b);
  EXPECT_FALSE(cached("SQC2"));
  EXPECT_EQ(draw("SQC2"), -1);
  b = begin();
  EXPECT_EQ(zp_test::raised([&] { create("SQC2", 100); }), 0) << "the name stayed taken";
  commit(b);
  EXPECT_EQ(draw("SQC2"), 100);

  // A rolled-back DROP: the sequence draws on after the values handed out.
  b = begin();
  create("SQC3", 1);
  commit(b);
  EXPECT_EQ(draw("SQC3"), 1);
  b = begin();
  EXPECT_EQ(zp_test::raised([&] { drop_sequence(kDb, "SQC3", 0, false); }), 0);
  rollback(b);
  EXPECT_EQ(draw("SQC3"), 2);
  EXPECT_TRUE(cached("SQC3"));
}

}  // namespace seq_cache_test
