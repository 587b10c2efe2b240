// Index-by tables on hand-built values: ordering and the walks (FIRST,
// NEXT, PRIOR, the first key from a start), growth of the entry array,
// DELETE in its three forms, the reads (PL, SQL side, references, the
// creating accessors), the appends under the next integer key, CHAR keys
// in the database collation, and the instructions over a table operand.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "pl/pls_itab.h"

namespace pls_itab_test {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

// Builds a non-null 4-byte cell with the integer copied into its inline bytes. The tests use it
// for keys and for values alike, so the cell needs no release.
ZPVar ikey(int32_t k) {
  ZPVar v{};
  v.len = 4;
  v.flags = VAR_NOTNULL;
  std::memcpy(v.val.bytes, &k, 4);
  return v;
}
// Reads through var_data, so it serves inline cells and by-pointer ones. It checks neither NULL
// nor the length; callers test var_is_null first where NULL is possible.
int32_t as_int(const ZPVar &v) {
  int32_t k;
  std::memcpy(&k, var_data(&v), 4);
  return k;
}
// The cell borrows the bytes of s and copies nothing, so the string must outlive every use of the
// cell. That is why callers pass named strings, not temporaries.
ZPVar skey(const std::string &s) {
  ZPVar v{};
  v.len = static_cast<uint32_t>(s.size());
  v.flags = VAR_NOTNULL | VAR_BYPTR;
  v.val.ptr = const_cast<char *>(s.c_str());
  return v;
}

// Tables obtained from table() belong to the fixture, which frees them in TearDown. A test must
// not free one itself, or it would be freed twice.
class PlsITabTest : public InterpTest {
 protected:
  void TearDown() override {
    for (PlsITab *t : made) free_obj(reinterpret_cast<PlsObj *>(t));
    InterpTest::TearDown();
  }
  PlsITab *table(int32_t key_type = TID_I4) {
    PlsITab *t = make_pls_itab(key_type, false, TID_I4);
    made.push_back(t);
    return t;
  }
  // Storing under an existing key replaces its value. Both cells are locals that die on return,
  // which is fine because their four bytes are inline.
  void put(PlsITab *t, int32_t k, int32_t v) {
    ZPVar key = ikey(k), val = ikey(v);
    set_itab_member(t, &key, &val, 0);
  }
  // The keys in order, by a FIRST / NEXT walk.
  std::vector<int32_t> keys(PlsITab *t) {
    std::vector<int32_t> out;
    ZPVar k{};
    itab_first(t, &k);
    while (!var_is_null(&k)) {
      out.push_back(as_int(k));
      // itab_next writes its result into k, so the key it starts from is passed as a separate
      // copy. The walk is not neutral to the table: it also moves the position hint t->pos.
      const ZPVar cur = k;
      itab_next(t, &cur, &k);
    }
    return out;
  }
  // -1 for NULL.
  int32_t step(void (*op)(PlsITab *, const ZPVar *, ZPVar *), PlsITab *t, int32_t k) {
    // The -1 result is unambiguous only while no table passed here contains the key -1.
    ZPVar key = ikey(k), out{};
    op(t, &key, &out);
    return var_is_null(&out) ? -1 : as_int(out);
  }
  std::vector<PlsITab *> made;
};

TEST_F(PlsITabTest, WalksOverKeysStoredOutOfOrder) {
  PlsITab *t = table();
  put(t, 5, 50);
  put(t, 1, 10);
  put(t, 3, 30);
  EXPECT_EQ(keys(t), (std::vector<int32_t>{1, 3, 5}));
  ZPVar out{};
  itab_last(t, &out);
  EXPECT_EQ(as_int(out), 5);
  // pos is a zero-based index in key order, not insertion order: 5 was stored first but sits at
  // index 2 of 1, 3, 5.
  EXPECT_EQ(t->pos, 2);
  struct Row {
    const char *what;
    void (*op)(PlsITab *, const ZPVar *, ZPVar *);
    // NEXT and PRIOR give NULL when the start is not itself a key, while itab_first_at accepts any
    // start and finds the smallest key not below it: from 2, NEXT gives NULL and first-at gives 3.
    int32_t key, want;
  } rows[] = {
      {"NEXT(1)", itab_next, 1, 3},        {"NEXT(3)", itab_next, 3, 5},
      {"NEXT(5)", itab_next, 5, -1},       {"NEXT(2), not a key", itab_next, 2, -1},
      {"PRIOR(1)", itab_prev, 1, -1},      {"PRIOR(2), not a key", itab_prev, 2, -1},
      {"PRIOR(5)", itab_prev, 5, 3},       {"first at 2", itab_first_at, 2, 3},
      {"first at 3", itab_first_at, 3, 3}, {"first at 6", itab_first_at, 6, -1},
      {"first at 0", itab_first_at, 0, 1},
  };
  for (const Row &r : rows) EXPECT_EQ(step(r.op, t, r.key), r.want) << r.what;
  // Depends on the order of the rows: the last one, first at 0, lands on key 1 at index 0. A row
  // added after it would change the expected hint.
  EXPECT_EQ(t->pos, 0) << "the last walk step set the hint";
  // Stepping past the last key finds nothing and leaves the hint at -1.
  step(itab_next, t, 5);
  EXPECT_EQ(t->pos, -1);
  // Storing 3 again replaces its value.
  put(t, 3, 33);
  EXPECT_EQ(t->count, 3);
  ZPVar k3 = ikey(3), v{};
  get_itab_member(t, &k3, &v);
  EXPECT_EQ(as_int(v), 33);
}

// 1001 entries are one more than the first 1000 slots, so each table must grow once. Ascending
// keys go in at the end and descending ones at the front, which forces existing entries to make
// room.
TEST_F(PlsITabTest, GrowsByDoublingInEitherOrder) {
  PlsITab *up = table(), *down = table(), *dates = table(TID_DATE);
  for (int32_t i = 1; i <= 1001; i++) put(up, i, i);
  for (int32_t i = 1001; i >= 1; i--) put(down, i, i);
  for (int32_t i = 1001; i >= 1; i--) {
    // Scatters the keys without repeating any, because 2 and 1001 share no factor: i = 1001 gives
    // 0, i = 1000 gives 999, i = 501 gives 1 and i = 500 gives 1000.
    ZPVar key = ikey(i * 2 % 1001), val = ikey(i);
    set_itab_member(dates, &key, &val, 0);
  }
  EXPECT_EQ(up->capacity, 2000);
  EXPECT_EQ(down->capacity, 2000);
  EXPECT_EQ(up->count, 1001);
  EXPECT_EQ(keys(up), keys(down));
  std::vector<int32_t> k = keys(dates);
  ASSERT_EQ(k.size(), 1001u) << "2i mod 1001 takes every value of 0..1000";
  // Strictly rising keys prove both the order and the absence of duplicates.
  for (size_t i = 1; i < k.size(); i++) ASSERT_LT(k[i - 1], k[i]);
}

TEST_F(PlsITabTest, DeleteRangesAndKeys) {
  struct Row {
    const char *what;
    // Because 0 marks the single-key form, no row can test a range that ends at 0. Bounds are
    // inclusive and need not exist as keys: 0..2 removes 1 and 2. A reversed range removes
    // nothing.
    int32_t k1, k2;  // k2 0: DELETE(k1)
    std::vector<int32_t> left;
  } rows[] = {
      {"2..4", 2, 4, {1, 5}},           {"4..2", 4, 2, {1, 2, 3, 4, 5}}, {"6..9", 6, 9, {1, 2, 3, 4, 5}},
      {"0..2", 0, 2, {3, 4, 5}},        {"-3..-1", -3, -1, {1, 2, 3, 4, 5}}, {"2..2", 2, 2, {1, 3, 4, 5}},
      {"0..9", 0, 9, {}},               {"one key", 3, 0, {1, 2, 4, 5}}, {"missing key", 7, 0, {1, 2, 3, 4, 5}},
  };
  for (const Row &r : rows) {
    PlsITab *t = table();
    for (int32_t i = 1; i <= 5; i++) put(t, i, i);
    ZPVar k1 = ikey(r.k1), k2 = ikey(r.k2);
    del_itab_member(t, &k1, r.k2 == 0 ? nullptr : &k2);
    EXPECT_EQ(keys(t), r.left) << r.what;
    EXPECT_EQ(t->count, static_cast<int32_t>(r.left.size())) << r.what;
  }
  PlsITab *t = table();
  for (int32_t i = 1; i <= 5; i++) put(t, i, i);
  // With both keys null the whole table is emptied but its entry array keeps its 1000 slots, and
  // the store that follows shows the table is still usable.
  del_itab_member(t, nullptr, nullptr);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->capacity, 1000);
  put(t, 2, 2);
  EXPECT_EQ(keys(t), (std::vector<int32_t>{2}));
}

TEST_F(PlsITabTest, ReadsOfMissingKeys) {
  PlsITab *t = table();
  put(t, 1, 10);
  // out starts as 99 rather than NULL, so the NULL checked below must have been written by a read.
  ZPVar k4 = ikey(4), out = ikey(99);
  try {
    get_itab_member(t, &k4, &out);
    ADD_FAILURE() << "a missing key read in PL raises";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NO_DATA_FOUND);
  }
  get_pls_itab_member(t, &k4, &out);
  EXPECT_TRUE(var_is_null(&out)) << "the SQL-side read gives NULL";
  EXPECT_FALSE(itab_member_exist(t, &k4));
  EXPECT_EQ(t->count, 1);
  try {
    get_itab_member(nullptr, &k4, &out);
    ADD_FAILURE();
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_FUNC_10119);
  }
  // A zeroed cell lacks VAR_NOTNULL and therefore counts as NULL. The refused store must leave the
  // table with its one entry.
  ZPVar null_key{}, v = ikey(1);
  try {
    set_itab_member(t, &null_key, &v, 0);
    ADD_FAILURE() << "a NULL key is refused";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_TYPE_17098);
  }
  EXPECT_EQ(t->count, 1);
}

// The INTEGER shortcut of the reads (one probe for dense keys, else the
// search) against the general read, and the slot cases it must leave to the
// instruction's general path.
TEST_F(PlsITabTest, IntegerShortcutReads) {
  // The first set is dense, with probes just outside both ends. The second is sparse and stored
  // unsorted. The third holds both INTEGER extremes, whose difference does not fit in 32 bits, so
  // a key comparison by subtraction would go wrong there.
  struct Keys {
    std::vector<int32_t> keys;
    std::vector<int32_t> probes;
  } sets[] = {
      {{1, 2, 3, 4, 5}, {0, 1, 3, 5, 6, -1}},
      {{1000, -7, 10, 3}, {-7, 3, 10, 1000, 4, -8, 1001, INT32_MIN, INT32_MAX}},
      {{INT32_MIN, 0, INT32_MAX}, {INT32_MIN, INT32_MAX, 0, 1, -1}},
  };
  for (const Keys &set : sets) {
    PlsITab *t = table();
    // The XOR gives each key a distinct value unlike the key itself, for example 1 gives 23131, so
    // returning the key or a neighbour's value is noticed.
    for (int32_t k : set.keys) put(t, k, k ^ 0x5a5a);
    for (int32_t p : set.probes) {
      SCOPED_TRACE(p);
      ZPVar key = ikey(p), want{};
      get_pls_itab_member(t, &key, &want);
      const ZPVar *got = itab_int_value(t, p);
      // The two reads report a missing key differently: the shortcut returns a null pointer, the
      // general read a NULL cell.
      ASSERT_EQ(got == nullptr, var_is_null(&want));
      if (got != nullptr) {
        EXPECT_EQ(as_int(*got), as_int(want));
      }
    }
  }

  PlsITab *t = table();
  put(t, 2, 20);
  PlsITab *chars = table(TID_CHAR);
  PlsITab *longs = table(TID_I8);
  ZPVar long_key = ikey(2), long_val = ikey(20);
  long_key.len = 8;
  set_itab_member(longs, &long_key, &long_val, 0);
  // Without VAR2_OWNS_OBJ the cell only refers to the table, so the fixture remains the one to
  // free it.
  auto view = [](PlsITab *tab) {
    ZPVar c{};
    c.len = 8;
    c.flags = VAR_COMPOSITE;
    c.val.ptr = tab;
    return c;
  };
  struct Case {
    const char *what;
    // The slots follow operand order, table first and key second. When the shortcut is taken, the
    // value replaces the table and the key slot becomes NULL.
    ZPVar slots[2];
    bool taken;
  } cases[] = {
      {"found", {view(t), ikey(2)}, true},
      {"missing", {view(t), ikey(3)}, false},
      {"NULL key", {view(t), ZPVar{}}, false},
      {"CHAR keys", {view(chars), ikey(2)}, false},
      {"BIGINT keys", {view(longs), ikey(2)}, false},
      {"NULL table", {ZPVar{}, ikey(2)}, false},
  };
  // Index 4 is the BIGINT row, whose key must be 8 bytes long. Keep the index in step if rows are
  // added or moved.
  cases[4].slots[1].len = 8;
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZPVar before[2] = {c.slots[0], c.slots[1]};
    ASSERT_EQ(itab_read_int_slots(c.slots), c.taken);
    if (!c.taken) {
      EXPECT_EQ(std::memcmp(before, c.slots, sizeof before), 0) << "nothing changes";
      continue;
    }
    EXPECT_EQ(as_int(c.slots[0]), 20);
    EXPECT_FALSE(c.slots[0].flags2 & VAR2_OWNS_OBJ);
    EXPECT_TRUE(var_is_null(&c.slots[1]));
  }
  for (uint8_t flags2 : {static_cast<uint8_t>(VAR2_OWNS_OBJ), static_cast<uint8_t>(VAR2_GLOBAL)}) {
    // Key 2 exists, so the plain view would be accepted, as in the "found" row; only the flag can
    // cause the refusal.
    ZPVar slots[2] = {view(t), ikey(2)};
    slots[0].flags2 = flags2;
    EXPECT_FALSE(itab_read_int_slots(slots)) << "an owned or global table takes the general path";
  }
}

TEST_F(PlsITabTest, ReferencesAndCreatingAccessors) {
  PlsITab *t = table();
  ZPVar k7 = ikey(7), ref{};
  // Asking for the address of a missing key creates its entry with a NULL value, and ref then
  // points at the table's own cell rather than at a copy.
  get_itab_member_addr(t, &k7, &ref, false);
  ASSERT_EQ(t->count, 1);
  EXPECT_EQ(ref.flags, VAR_NOTNULL | VAR_BYPTR);
  ZPVar *cell = static_cast<ZPVar *>(ref.val.ptr);
  EXPECT_TRUE(var_is_null(cell));
  // The entry does not move while others are inserted in front of it.
  for (int32_t i = 1; i <= 6; i++) put(t, i, i);
  *cell = ikey(70);
  ZPVar v{};
  // Finding 70 by key shows that the pointer taken before the six inserts still reaches entry 7.
  get_itab_member(t, &k7, &v);
  EXPECT_EQ(as_int(v), 70);
  // t(9)(1) of a table of varrays: entry 9 made with an empty varray of the
  // declared limit; a second access finds the same one.
  PlsITab *tv = table();
  ZPVar k9 = ikey(9), a{}, b{};
  get_itab_varr_member(tv, false, 4, TID_I4, &k9, &a);
  get_itab_varr_member(tv, false, 4, TID_I4, &k9, &b);
  ASSERT_NE(var_pls_obj(&a), nullptr);
  EXPECT_EQ(var_pls_obj(&a), var_pls_obj(&b));
  EXPECT_EQ(reinterpret_cast<PlsVarray *>(var_pls_obj(&a))->max_size, 4);
  EXPECT_FALSE(a.flags2 & VAR2_OWNS_OBJ) << "a view";
  EXPECT_EQ(tv->count, 1);
}

TEST_F(PlsITabTest, AppendsUnderTheNextIntegerKey) {
  PlsITab *t = table();
  for (int32_t i = 0; i < 3; i++) {
    ZPVar v = ikey(100 + i);
    append_itab_with_data(t, &v, false);
  }
  EXPECT_EQ(keys(t), (std::vector<int32_t>{1, 2, 3}));
  PlsITab *u = table();
  // The next key is the largest plus one, not the count plus one: with only key 10 stored, the
  // append goes to 11, not 2. An empty table starts at 1.
  put(u, 10, 1);
  PlsRec *r = itab_append_r(u, 2, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(keys(u), (std::vector<int32_t>{10, 11}));
  PlsITab *s = table(TID_CHAR);
  ZPVar v = ikey(1);
  try {
    append_itab_with_data(s, &v, false);
    ADD_FAILURE() << "a table not keyed by INTEGER has no next integer key";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
  }
  EXPECT_EQ(s->count, 0);
  // After the largest INTEGER key there is no next one: 73, nothing added.
  PlsITab *w = table();
  put(w, INT32_MAX, 1);
  try {
    append_itab_with_data(w, &v, false);
    ADD_FAILURE() << "no key follows the largest INTEGER";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 73);
  }
  EXPECT_EQ(keys(w), (std::vector<int32_t>{INT32_MAX}));
}

TEST_F(PlsITabTest, CharKeysInTheCollationAndLongValues) {
  PlsITab *t = table(TID_CHAR);
  const std::string k[] = {"b", "B", "a", "C"};
  for (int i = 0; i < 4; i++) {
    ZPVar key = skey(k[i]), val = ikey(i + 1);
    set_itab_member(t, &key, &val, 0);
  }
  // The default database collation ignores case: 'b' and 'B' are one key.
  std::string walk;
  ZPVar cur{};
  itab_first(t, &cur);
  while (!var_is_null(&cur)) {
    walk.append(var_data(&cur), cur.len);
    const ZPVar at = cur;
    itab_next(t, &at, &cur);
  }
  // The second store changed the value under the shared key but kept the first spelling, so the
  // walk shows "b" while the read below gives 2. Byte order would have put "C" before "a".
  EXPECT_EQ(walk, "abC");
  const std::string bkey = "b";
  ZPVar b = skey(bkey), v{};
  get_itab_member(t, &b, &v);
  EXPECT_EQ(as_int(v), 2);
  // A long value stored over a short one and back.
  PlsITab *s = table();
  const std::string longer = "a value much longer than one cell";
  ZPVar key = ikey(1), lv = skey(longer), sv = ikey(5);
  set_itab_member(s, &key, &lv, 2);
  get_itab_member(s, &key, &v);
  EXPECT_EQ(std::string(var_data(&v), v.len), longer);
  EXPECT_NE(var_data(&v), longer.c_str()) << "the table holds its own copy";
  // Going back to a short value must not leave the cell reading the old long buffer.
  set_itab_member(s, &key, &sv, 2);
  get_itab_member(s, &key, &v);
  EXPECT_EQ(as_int(v), 5);
}

// The instructions: INIT_ITAB, SET_ITAB_MEMBER, GET_ITAB_MEMBER, COUNT and
// a missing key raising 9 at the statement.
TEST_F(PlsITabTest, Instructions) {
  Unit u;
  u.op(PLOP_ADJ_SP, {1, 0});
  u.op(PLOP_INIT_ITAB, {0, TID_I4, TID_I4});
  for (int32_t k : {5, 1, 3}) u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {k}).op(PLOP_CONST_I, {k * 10}).op(PLOP_SET_ITAB_MEMBER);
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_ITAB_COUNT);
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {3}).op(PLOP_GET_ITAB_MEMBER);
  u.op(PLOP_ADD_I);
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {1}).op(PLOP_ITAB_NEXT);
  u.op(PLOP_ADD_I);
  u.op(PLOP_RET, {1});
  Outcome o = run(u);
  ASSERT_EQ(o.number, 0) << o.msg;
  // COUNT gives 3, the member at key 3 is 30 and NEXT(1) is 3, which adds up to 36.
  EXPECT_EQ(as_int(result), 3 + 30 + 3);

  Unit m;
  m.op(PLOP_ADJ_SP, {1, 0});
  m.op(PLOP_INIT_ITAB, {0, TID_I4, TID_I4});
  // Taken after the table is set up, so the statement registered below covers only the failing
  // read. The reported position packs its two numbers as 2 in the high 16 bits and 3 in the low
  // ones.
  const int at = m.here();
  m.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {4}).op(PLOP_GET_ITAB_MEMBER).op(PLOP_RET, {1});
  m.stmt(at, m.here() - 1, 2, 3);
  o = run(m);
  EXPECT_EQ(o.number, ERR_NO_DATA_FOUND);
  EXPECT_EQ(o.pos, (2 << 16) | 3);
}

// A table the operand owns (a constructed or returned table indexed at
// once) goes with the instruction: the value read from it is copied first.
TEST_F(PlsITabTest, MemberOfAnOwnedTableOutlivesIt) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  const int32_t a = u.item("the first value, longer than a cell"), b = u.item("the second value, also long");
  // The table is built on the operand stack and never stored in a variable, so nothing else keeps
  // it alive. Both texts are too long for a cell's inline bytes, so an uncopied result would point
  // into freed memory.
  u.op(PLOP_CONST_STR, {a}).op(PLOP_CONST_STR, {b}).op(PLOP_BUILD_ITAB, {2, TID_CHAR, TID_I4});
  u.op(PLOP_CONST_I, {2}).op(PLOP_GET_ITAB_MEMBER).op(PLOP_RET, {1});
  const Outcome o = run(u);
  ASSERT_EQ(o.number, 0) << o.msg;
  EXPECT_EQ(bytes_of(result), "the second value, also long");
}

}  // namespace pls_itab_test
