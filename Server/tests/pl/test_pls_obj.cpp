// The composite values on their own: constructors and their limits, deep
// copies (holes, capacity, global bits, independent buffers), clearing,
// type descriptions, and the element operations of nested tables and
// varrays with their edge cases.
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "pl/pls_coll.h"
#include "pl/pls_obj.h"
#include "sql/plcoll_calls.h"
#include "types/string/lob_desc.h"
#include "types/var_obj.h"

namespace {

using PlsValues = plfix::InterpTest;

// The error number a call raises, 0 when it returns.
template <class F>
int raised(F &&f, std::string *msg = nullptr) {
  try {
    f();
  } catch (const ZPEx &e) {
    if (msg != nullptr) *msg = curr_thd()->err_msg;
    return e.number;
  }
  return 0;
}

ZPVar int_cell(int32_t x) {
  ZPVar v{};
  v.len = 4;
  v.flags = VAR_NOTNULL;
  std::memcpy(v.val.bytes, &x, 4);
  return v;
}
int32_t int_in(const ZPVar *v) {
  int32_t x;
  std::memcpy(&x, var_data(v), 4);
  return x;
}
// A cell owning a copy of text in ctx (a buffer when longer than 8 bytes).
ZPVar text_cell(MemCtx *ctx, const std::string &s) {
  ZPVar src{};
  src.len = static_cast<uint32_t>(s.size());
  src.flags = VAR_NOTNULL | VAR_BYPTR;
  src.val.ptr = const_cast<char *>(s.data());
  ZPVar v{};
  pls_copy_cell(ctx, &v, &src, false);
  return v;
}
// The index a navigation result holds, -1 for NULL.
int32_t index_of(const ZPVar &v) { return var_is_null(&v) ? -1 : int_in(&v); }

PlsTab *int_table(int32_t n) {
  PlsTab *t = make_pls_tab(-1, false, TID_I4);
  tab_append(t, n, false);
  for (int32_t i = 1; i <= n; i++) {
    ZPVar v = int_cell(i);
    set_tab_member(t, i, &v, PLS_STO_LOCAL);
  }
  return t;
}

TEST_F(PlsValues, ConstructorLimits) {
  std::string msg;
  EXPECT_EQ(raised([] { make_pls_tab(100001, false, TID_I4); }, &msg), 1294);
  EXPECT_NE(msg.find("100000"), std::string::npos) << msg;
  PlsTab *big = make_pls_tab(100000, false, TID_I4);
  EXPECT_EQ(big->capacity, 100000);
  free_obj(reinterpret_cast<PlsObj *>(big));
  PlsTab *t = make_pls_tab(-1, false, TID_I4);
  EXPECT_EQ(t->capacity, 1000);
  EXPECT_NE(t->chunks[0], nullptr);
  EXPECT_EQ(t->chunks[1], nullptr);
  EXPECT_EQ(t->dir_size, 100);
  free_obj(reinterpret_cast<PlsObj *>(t));

  EXPECT_EQ(raised([] { make_pls_object(32768, false); }, &msg), 1265);
  EXPECT_NE(msg.find("OBJECT"), std::string::npos) << msg;
  EXPECT_EQ(raised([] { make_pls_object(-1, false); }), 1265);
  PlsObject *o = make_pls_object(32767, false);
  EXPECT_EQ(o->count, 32767);
  free_obj(reinterpret_cast<PlsObj *>(o));
  EXPECT_EQ(raised([] { make_pls_varray(-1, false, TID_I4); }, &msg), 1265);
  EXPECT_NE(msg.find("VARRAY"), std::string::npos) << msg;

  free_obj(nullptr);
  clr_obj(nullptr);
  EXPECT_EQ(clone_obj(curr_mem(), nullptr), nullptr);
  // A word that is no composite: nothing freed, no copy.
  int32_t other[4] = {7, 0, 0, 0};
  free_obj(reinterpret_cast<PlsObj *>(other));
  EXPECT_EQ(clone_obj(curr_mem(), reinterpret_cast<PlsObj *>(other)), nullptr);
}

TEST_F(PlsValues, CloneKeepsHolesAndGrowsFromItsOwnCapacity) {
  PlsTab *t = int_table(2500);
  for (int32_t i : {7, 1500, 2500}) del_tab_member1(t, i);
  auto *c = reinterpret_cast<PlsTab *>(clone_obj(curr_mem(), reinterpret_cast<PlsObj *>(t)));
  EXPECT_EQ(c->last, 2500);
  EXPECT_EQ(c->count, 2497);
  EXPECT_EQ(c->capacity, 3000);
  for (int32_t i : {7, 1500, 2500}) EXPECT_FALSE(tab_member_exist(c, i)) << i;
  EXPECT_EQ(int_in(pls_tab_slot(c, 1999)), 1999);
  tab_append(c, 500, false);
  EXPECT_EQ(c->last, 3000);
  ZPVar v = int_cell(-3);
  set_tab_member(c, 3000, &v, PLS_STO_LOCAL);
  tab_append(c, 1, false);
  EXPECT_EQ(c->capacity, 4000);
  // The source is untouched by the copy's growth.
  EXPECT_EQ(t->last, 2500);
  EXPECT_EQ(int_in(pls_tab_slot(t, 1999)), 1999);
  free_obj(reinterpret_cast<PlsObj *>(t));
  free_obj(reinterpret_cast<PlsObj *>(c));
}

TEST_F(PlsValues, CloneSetsTheGlobalBitExactlyInProcGmem) {
  // A record holding a long text and a nested table of texts.
  PlsRec *r = make_pls_record(2, false);
  ZPVar s = text_cell(curr_mem(), "a text longer than eight bytes");
  set_rec_member(r, 0, &s, PLS_STO_LOCAL);
  PlsTab *inner = make_pls_tab(-1, false, TID_CHAR);
  append_tab_with_data(inner, &s, false);
  ZPVar tc{};
  pls_set_cell(&tc, reinterpret_cast<PlsObj *>(inner), false);
  set_rec_member(r, 1, &tc, PLS_STO_LOCAL);  // moved: the record owns the table now
  EXPECT_FALSE(tc.flags2 & VAR2_OWNS_OBJ);
  pls_release_cell(&s);

  auto *g = reinterpret_cast<PlsRec *>(clone_obj(proc_gmem, reinterpret_cast<PlsObj *>(r)));
  auto *gi = static_cast<PlsTab *>(g->fields[1].val.ptr);
  EXPECT_TRUE(g->fields[0].flags2 & VAR2_GLOBAL);
  EXPECT_TRUE(g->fields[1].flags2 & VAR2_GLOBAL);
  EXPECT_TRUE(pls_tab_slot(gi, 1)->flags2 & VAR2_GLOBAL);
  EXPECT_EQ(mc_owner(g), proc_gmem);
  EXPECT_EQ(mc_owner(g->fields[0].buf), proc_gmem);
  EXPECT_EQ(mc_owner(gi->chunks[0]), proc_gmem);
  EXPECT_NE(gi, inner);

  auto *l = reinterpret_cast<PlsRec *>(clone_obj(curr_mem(), reinterpret_cast<PlsObj *>(g)));
  auto *li = static_cast<PlsTab *>(l->fields[1].val.ptr);
  EXPECT_FALSE(l->fields[0].flags2 & VAR2_GLOBAL);
  EXPECT_FALSE(pls_tab_slot(li, 1)->flags2 & VAR2_GLOBAL);
  EXPECT_EQ(std::string(var_data(&l->fields[0]), l->fields[0].len), "a text longer than eight bytes");
  EXPECT_NE(l->fields[0].buf, g->fields[0].buf);
  // The copies outlive their sources.
  free_obj(reinterpret_cast<PlsObj *>(r));
  free_obj(reinterpret_cast<PlsObj *>(g));
  EXPECT_EQ(std::string(var_data(pls_tab_slot(li, 1)), pls_tab_slot(li, 1)->len), "a text longer than eight bytes");
  free_obj(reinterpret_cast<PlsObj *>(l));
}

TEST_F(PlsValues, ClearKeepsChunkZeroAndReleasesEverySlotInUse) {
  PlsTab *t = make_pls_tab(-1, false, TID_CHAR);
  ZPVar s = text_cell(curr_mem(), "sixteen bytes ok");
  for (int i = 0; i < 4500; i++) append_tab_with_data(t, &s, false);
  EXPECT_EQ(t->capacity, 5000);
  del_tab_member(t, 10, 20);
  clr_obj(reinterpret_cast<PlsObj *>(t));
  EXPECT_EQ(t->capacity, 1000);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->last, 0);
  EXPECT_NE(t->chunks[0], nullptr);
  for (int k = 1; k < 5; k++) EXPECT_EQ(t->chunks[k], nullptr) << k;
  // The table grows again from chunk 1, and its old slots read as empty.
  tab_append(t, 1200, false);
  EXPECT_TRUE(var_is_null(pls_tab_slot(t, 1)));
  EXPECT_TRUE(var_is_null(pls_tab_slot(t, 1100)));
  free_obj(reinterpret_cast<PlsObj *>(t));

  // A varray cleared above its count: trimmed-over values do not linger
  // (slots 1..last, not 1..count, are released), and EXTEND shows NULLs.
  PlsVarray *v = make_pls_varray(3, false, TID_CHAR);
  for (int i = 0; i < 3; i++) append_varray_with_data(v, &s, false);
  clr_obj(reinterpret_cast<PlsObj *>(v));
  varray_append(v, 3, false);
  for (int i = 1; i <= 3; i++) EXPECT_TRUE(var_is_null(pls_varray_slot(v, i))) << i;
  free_obj(reinterpret_cast<PlsObj *>(v));
  pls_release_cell(&s);
}

TEST_F(PlsValues, InitTypeReadsNestedRecords) {
  const int32_t words[] = {1003, 2, 5, 1003, 2, 30, 7, 99};
  int pos = 0;
  TType *t = init_type(words, pos);
  EXPECT_EQ(pos, 7);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->type_id, TID_RECORD);
  auto *r = static_cast<TRecordType *>(t);
  ASSERT_EQ(r->member_count, 2);
  EXPECT_EQ(r->members[0].type, get_type(TID_I4));
  ASSERT_NE(r->members[1].type, nullptr);
  ASSERT_EQ(r->members[1].type->type_id, TID_RECORD);
  auto *in = static_cast<TRecordType *>(r->members[1].type);
  ASSERT_EQ(in->member_count, 2);
  EXPECT_EQ(in->members[0].type, get_type(TID_CHAR));
  EXPECT_EQ(in->members[1].type, get_type(TID_NUM));

  const int32_t empty[] = {1003, 0};
  pos = 0;
  TType *e = init_type(empty, pos);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(static_cast<TRecordType *>(e)->member_count, 0);
  // Bit 15 of a small id is ignored; ids of PL kinds other than REF CURSOR
  // have no descriptor; a negative word none.
  const int32_t ids[] = {0x8000 | 5, 1005, 1008, -1};
  pos = 0;
  EXPECT_EQ(init_type(ids, pos), get_type(TID_I4));
  EXPECT_EQ(init_type(ids, pos), nullptr);
  EXPECT_EQ(init_type(ids, pos), SysTypeRefCur);
  EXPECT_EQ(init_type(ids, pos), nullptr);
  EXPECT_EQ(pos, 4);
}

TEST_F(PlsValues, NestedTableNavigationAndDeletes) {
  PlsTab *t = int_table(3);
  del_tab_member1(t, 2);
  EXPECT_EQ(t->count, 2);
  EXPECT_EQ(t->last, 3);
  ZPVar out{};
  EXPECT_EQ(raised([&] { get_pls_tab_member(t, 2, &out); }), 806);
  EXPECT_EQ(raised([&] { get_pls_tab_member(t, 4, &out); }), 1042);
  EXPECT_EQ(raised([&] { get_pls_tab_member(t, 0, &out); }), 1042);
  struct Row {
    const char *what;
    int32_t got, want;
  };
  auto nav = [&](auto fn) {
    ZPVar o{};
    fn(&o);
    return index_of(o);
  };
  ZPVar zero = int_cell(0), nine = int_cell(9), two = int_cell(2);
  const Row rows[] = {
      {"first", nav([&](ZPVar *o) { tab_first(t, o); }), 1},
      {"last", nav([&](ZPVar *o) { tab_last(t, o); }), 3},
      {"next(1)", nav([&](ZPVar *o) { tab_next(t, 1, o); }), 3},
      {"next(-4)", nav([&](ZPVar *o) { tab_next(t, -4, o); }), 1},
      {"next(3)", nav([&](ZPVar *o) { tab_next(t, 3, o); }), -1},
      {"prior(3)", nav([&](ZPVar *o) { tab_prev(t, 3, o); }), 1},
      {"prior(99)", nav([&](ZPVar *o) { tab_prev(t, 99, o); }), 3},
      {"prior(1)", nav([&](ZPVar *o) { tab_prev(t, 1, o); }), -1},
      {"first-at(0)", nav([&](ZPVar *o) { tab_first_at(t, &zero, o); }), 1},
      {"first-at(2)", nav([&](ZPVar *o) { tab_first_at(t, &two, o); }), 3},
      {"first-at(9)", nav([&](ZPVar *o) { tab_first_at(t, &nine, o); }), -1},
  };
  for (const Row &r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  // DELETE ranges and no-ops; a store brings a deleted element back.
  del_tab_member(t, 3, 1);
  del_tab_member1(t, 5);
  del_tab_member1(t, 2);
  EXPECT_EQ(t->count, 2);
  ZPVar five = int_cell(5);
  set_tab_member(t, 2, &five, PLS_STO_LOCAL);
  EXPECT_EQ(t->count, 3);
  del_tab_member(t, -5, 2);
  EXPECT_EQ(t->count, 1);
  EXPECT_TRUE(tab_member_exist(t, 3));
  free_obj(reinterpret_cast<PlsObj *>(t));
  // TRIM over a deleted element lowers count by the existing ones only.
  t = int_table(3);
  del_tab_member1(t, 3);
  tab_trim(t, 2);
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(t->last, 1);
  EXPECT_EQ(raised([&] { tab_trim(t, 2); }), 1042);
  EXPECT_EQ(raised([&] { tab_trim(t, -1); }), 1042);
  // EXTEND(n, i) of an index past last adds NULLs, of a deleted source 806.
  tab_append_copy(t, 2, 9, false);
  EXPECT_EQ(t->last, 3);
  EXPECT_TRUE(var_is_null(pls_tab_slot(t, 3)));
  del_tab_member1(t, 2);
  EXPECT_EQ(raised([&] { tab_append_copy(t, 2, 2, false); }), 806);
  EXPECT_EQ(t->last, 3);
  tab_append_copy(t, 1, 1, false);
  EXPECT_EQ(int_in(pls_tab_slot(t, 4)), 1);
  free_obj(reinterpret_cast<PlsObj *>(t));
}

TEST_F(PlsValues, ExtendCountsAreCheckedIn64Bits) {
  PlsTab *t = int_table(3);
  EXPECT_EQ(raised([&] { tab_append(t, 2147483647, false); }), 73);
  EXPECT_EQ(raised([&] { tab_append(t, -1, false); }), 73);
  EXPECT_EQ(t->last, 3);
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(t->capacity, 1000);
  tab_append(t, 0, false);
  EXPECT_EQ(t->last, 3);
  // Growing past 2,000 elements keeps the addresses of the first ones.
  ZPVar *first = pls_tab_slot(t, 1);
  tab_append(t, 2500, false);
  EXPECT_EQ(pls_tab_slot(t, 1), first);
  EXPECT_EQ(int_in(first), 1);
  EXPECT_EQ(t->capacity, 3000);
  free_obj(reinterpret_cast<PlsObj *>(t));
}

TEST_F(PlsValues, VarrayLimitDeleteAndExtendAgain) {
  PlsVarray *v = make_pls_varray(3, false, TID_I4);
  varray_append(v, 3, false);
  EXPECT_EQ(raised([&] { varray_append(v, 1, false); }), 810);
  ZPVar one = int_cell(1);
  EXPECT_EQ(raised([&] { append_varray_with_data(v, &one, false); }), 810);
  EXPECT_EQ(raised([&] { varray_append(v, -1, false); }), 73);
  // DELETE empties the varray: it can be filled again.
  del_varray_member(v);
  EXPECT_EQ(v->count, 0);
  EXPECT_EQ(v->last, 0);
  ZPVar o{};
  varray_first(v, &o);
  EXPECT_TRUE(var_is_null(&o));
  varray_append(v, 3, false);
  EXPECT_TRUE(varray_member_exist(v, 3));
  EXPECT_FALSE(varray_member_exist(v, 4));
  free_obj(reinterpret_cast<PlsObj *>(v));
}

TEST_F(PlsValues, StoresMoveOwnedBuffersAndCopyBorrowedOnes) {
  PlsTab *t = make_pls_tab(-1, false, TID_CHAR);
  tab_append(t, 2, false);
  ZPVar own = text_cell(curr_mem(), "twenty bytes of text");
  char *buf = own.buf;
  set_tab_member(t, 1, &own, PLS_STO_LOCAL);
  EXPECT_EQ(pls_tab_slot(t, 1)->buf, buf);  // moved
  EXPECT_EQ(own.buf, nullptr);
  ZPVar view{};
  get_pls_tab_member(t, 1, &view);
  EXPECT_EQ(view.len, 20u);
  EXPECT_FALSE(view.flags2 & VAR2_OWNS_OBJ);
  pls_release_cell(&view);  // a view's release leaves the element
  EXPECT_EQ(std::string(var_data(pls_tab_slot(t, 1)), 20), "twenty bytes of text");
  // A borrowed value is copied; in global mode into proc_gmem.
  ZPVar borrowed = *pls_tab_slot(t, 1);
  borrowed.buf = nullptr;
  borrowed.cap = 0;
  set_tab_member(t, 2, &borrowed, PLS_STO_GLOBAL);
  EXPECT_NE(pls_tab_slot(t, 2)->buf, buf);
  EXPECT_EQ(mc_owner(pls_tab_slot(t, 2)->buf), proc_gmem);
  EXPECT_TRUE(pls_tab_slot(t, 2)->flags2 & VAR2_GLOBAL);
  free_obj(reinterpret_cast<PlsObj *>(t));
}

TEST_F(PlsValues, LayersBelowReachTheValuesThroughTheirCalls) {
  // The value cells' object calls free and copy composites and keep the
  // large-value descriptors.
  PlsTab *t = int_table(5);
  auto *c = reinterpret_cast<PlsTab *>(var_clone_obj(curr_mem(), reinterpret_cast<PlsObj *>(t)));
  EXPECT_EQ(c->count, 5);
  var_free_obj(reinterpret_cast<PlsObj *>(c));
  var_free_obj(reinterpret_cast<PlsObj *>(t));
  // INTO binding's record and append calls.
  PlsObj *rec = plcoll_calls.make_record(3, false);
  EXPECT_EQ(pls_kind(rec), PLS_RECORD);
  EXPECT_EQ(plcoll_calls.record_fields(rec), reinterpret_cast<PlsRec *>(rec)->fields);
  PlsTab *rt = make_pls_tab(-1, false, TID_RECORD);
  ZPVar *fields = plcoll_calls.append_new_rec(reinterpret_cast<PlsObj *>(rt), PLS_NTABLE, 2, false);
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(rt->last, 1);
  EXPECT_EQ(static_cast<PlsRec *>(pls_tab_slot(rt, 1)->val.ptr)->count, 2);
  // A collection of another kind than the target says is refused.
  EXPECT_EQ(raised([&] { plcoll_calls.append_new_rec(reinterpret_cast<PlsObj *>(rt), PLS_VARRAY, 2, false); }), 1258);
  EXPECT_EQ(raised([] { append_set_new_rec(nullptr, PLS_NTABLE, 1, false); }), 1258);
  free_obj(rec);
  free_obj(reinterpret_cast<PlsObj *>(rt));
}

// The value calls keep the large-value descriptors that travel in the same
// cells: a stored reference and an in-line value copy their record, a
// borrowed or owned one becomes an owned one with its own bytes; each copy
// is freed on its own (the sanitizers see a shared or leaked block).
TEST_F(PlsValues, LargeValueDescriptorsCopyAndFreeByKind) {
  static const char bytes[] = "twenty bytes of data";
  const uint32_t n = sizeof bytes - 1;
  auto *stored = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(stored, LOB_STORED);
  stored->len = 5000;
  stored->ref.lob_id = 77;
  struct Row {
    const char *what;
    Blob *src;
    uint32_t kind;  // of the copy
  } rows[] = {
      {"stored (34)", stored, LOB_STORED},
      {"in-line (40)", blob_new_inline(curr_mem(), bytes, n), LOB_INLINE},
      {"borrowed (42)", blob_new_borrowed(curr_mem(), bytes, n), LOB_OWNED},
      {"owned (43)", blob_new_owned(curr_mem(), bytes, n), LOB_OWNED},
  };
  for (const Row &r : rows) {
    PlsObj *copy = var_clone_obj(curr_mem(), static_cast<PlsObj *>(static_cast<void *>(r.src)));
    auto *c = static_cast<Blob *>(static_cast<void *>(copy));
    ASSERT_NE(c, nullptr) << r.what;
    EXPECT_NE(c, r.src) << r.what;
    EXPECT_EQ(blob_kind(c), r.kind) << r.what;
    // Packed fields: read into locals before the checks take references.
    const uint32_t clen = c->len, slen = r.src->len;
    const int64_t cid = c->ref.lob_id;
    EXPECT_EQ(clen, slen) << r.what;
    if (r.kind == LOB_STORED) {
      EXPECT_EQ(cid, 77) << r.what;
    } else {
      EXPECT_EQ(std::string(blob_bytes(c), clen), bytes) << r.what;
      if (r.kind == LOB_OWNED) {
        EXPECT_NE(blob_bytes(c), blob_bytes(r.src)) << r.what;
      }
    }
    var_free_obj(static_cast<PlsObj *>(static_cast<void *>(r.src)));
    // The copy outlives its source.
    if (r.kind != LOB_STORED) {
      EXPECT_EQ(std::string(blob_bytes(c), clen), bytes) << r.what;
    }
    var_free_obj(copy);
  }
}

}  // namespace
