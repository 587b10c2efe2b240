// Property test of B-tree lets: random inserts and deletes of three-column
// keys (a bigint, a descending integer and a character column, NULLs in the
// last two) into small stores with many splits, checked after every phase
// against a reference kept here: the live entries, range, skip-scan and
// batched searches, the consistency walk, and the redo replayed onto a copy
// of the store taken before the first change.
#include <algorithm>
#include <optional>
#include <random>

#include "btlet_test_fixture.h"

namespace btlet_prop_test {

using namespace btfix;

const uint16_t kTypes[3] = {TID_I8, TID_I4 | 0x8000, TID_CHAR};

struct Ent {
  uint64_t pos;
  uint64_t seq;  // arrival order
  int64_t a;
  std::optional<int32_t> b;
  std::optional<std::string> c;
};

// The index order, computed here: NULL above every value, the second column
// descending (NULL then below every value).
template <class T>
int cmp_opt(const std::optional<T> &x, const std::optional<T> &y) {
  if (!x && !y) return 0;
  if (!x) return 1;
  if (!y) return -1;
  return *x < *y ? -1 : (*x > *y ? 1 : 0);
}
int cmp_col(const Ent &x, const Ent &y, int j) {
  if (j == 0) return x.a < y.a ? -1 : (x.a > y.a ? 1 : 0);
  if (j == 1) return -cmp_opt(x.b, y.b);
  return cmp_opt(x.c, y.c);
}
int cmp_key(const Ent &x, const Ent &y, int cols) {
  for (int j = 0; j < cols; j++)
    if (int r = cmp_col(x, y, j)) return r;
  return 0;
}

std::vector<char> make_row(const Ent &e) {
  int32_t b = e.b.value_or(0);
  std::string c = e.c.value_or("");
  const char *v[3] = {reinterpret_cast<const char *>(&e.a), e.b ? reinterpret_cast<const char *>(&b) : nullptr,
                      e.c ? c.data() : nullptr};
  int l[3] = {8, 4, static_cast<int>(c.size())};
  char *r = make_bt_lrow(e.pos, 3, v, l);
  std::vector<char> out(r, r + irow_len(r, BT_LHDR));
  mc_free(r);
  return out;
}

// A key over the first cols columns of an entry.
Key *make_key(const Ent &e, int cols) {
  Key *k = key_alloc(cols);
  for (int j = 0; j < cols; j++) {
    KeyCol *c = key_col(k, j);
    c->type = kTypes[j];
    if (j == 0) {
      set_i8(c, kTypes[0], e.a);
    } else if (j == 1 && e.b) {
      int32_t v = *e.b;
      var_set_bytes(&c->val, &v, 4);
      c->val.len = 4;
      c->val.flags |= VAR_NOTNULL;
    } else if (j == 2 && e.c) {
      var_set_bytes(&c->val, e.c->data(), static_cast<uint32_t>(e.c->size()));
      c->val.len = static_cast<uint32_t>(e.c->size());
      c->val.flags |= VAR_NOTNULL;
    }
  }
  return k;
}

// The entries a range search between the first cl columns of lo and the
// first ch of hi returns: B = cl bound columns; e ends at the first column
// where the keys differ. With e = B the keys bound the entries in index
// order; otherwise the first e columns lie between the keys' and every later
// bound column between the keys' values in that column.
std::vector<Ent> expect_range(const std::vector<Ent> &all, const Ent &lo, int cl, const Ent &hi, int ch) {
  int B = cl, e = cl;
  if (cl > 1)
    for (int c = 0; c < B; c++) {
      if (c >= ch) break;
      if (cmp_col(lo, hi, c) != 0) {
        e = c + 1;
        break;
      }
    }
  std::vector<Ent> want;
  for (auto &x : all) {
    bool in;
    if (e == B) {
      in = cmp_key(x, lo, B) >= 0 && cmp_key(x, hi, ch) <= 0;
    } else {
      in = cmp_key(x, lo, e) >= 0 && cmp_key(x, hi, e) <= 0;
      for (int j = e; j < B && in; j++) in = (j >= cl || cmp_col(x, lo, j) >= 0) && (j >= ch || cmp_col(x, hi, j) <= 0);
    }
    if (in) want.push_back(x);
  }
  return want;
}

class BtletProp : public BtletEnv, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    blk_size_ = GetParam();
    BtletEnv::SetUp();
    // Longer keys in larger blocks, so that the root splits there too.
    long_every_ = blk_size_ > 2048 ? 2 : 8;
    long_len_ = blk_size_ > 2048 ? 400 : 150;
  }
  uint64_t long_every_ = 8, long_len_ = 150;

  Ent random_ent() {
    Ent e;
    e.pos = ++next_pos_ << 16;
    e.seq = next_pos_;
    e.a = static_cast<int64_t>(rng_() % 25);
    if (rng_() % 10) e.b = static_cast<int32_t>(rng_() % 7) - 3;
    if (rng_() % 10) {
      size_t len = 1 + rng_() % (rng_() % long_every_ == 0 ? long_len_ : 12);
      std::string s;
      for (size_t i = 0; i < len; i++) s += static_cast<char>('a' + rng_() % 3);
      e.c = s;
    }
    return e;
  }

  std::vector<Ent> sorted_ref() const {
    std::vector<Ent> v = ref_;
    std::sort(v.begin(), v.end(), [](const Ent &x, const Ent &y) {
      int r = cmp_key(x, y, 3);
      return r ? r < 0 : x.seq < y.seq;
    });
    return v;
  }

  static std::vector<long long> positions(const std::vector<Ent> &v) {
    std::vector<long long> out;
    for (auto &e : v) out.push_back(static_cast<long long>(e.pos));
    return out;
  }

  std::vector<long long> search(Key *lo, Key *hi) {
    XVector1K<long long> out;
    btlet_get_rowposs(let_, lo, hi, 3, nullptr, out);
    key_free(lo);
    key_free(hi);
    return to_vec(out);
  }

  void check_phase() {
    auto all = sorted_ref();
    // Live entries, in index order.
    EXPECT_EQ(search(key_alloc(0), key_alloc(0)), positions(all));
    EXPECT_EQ(btlet_check_irows(let_), static_cast<int>(all.size()));
    // Ranges between prefixes of random entries.
    for (int t = 0; t < 12 && all.size() > 2; t++) {
      const Ent &x = all[rng_() % all.size()], &y = all[rng_() % all.size()];
      int cl = 1 + static_cast<int>(rng_() % 3);
      int ch = 1 + static_cast<int>(rng_() % 3);
      const Ent &lo = cmp_key(x, y, 3) <= 0 ? x : y, &hi = cmp_key(x, y, 3) <= 0 ? y : x;
      EXPECT_EQ(search(make_key(lo, cl), make_key(hi, ch)), positions(expect_range(all, lo, cl, hi, ch)))
          << cl << " " << ch;
    }
    // Skip scans: the first column as range, the second bounded.
    for (int t = 0; t < 8 && all.size() > 2; t++) {
      Ent lo = all[rng_() % all.size()], hi = all[rng_() % all.size()];
      if (lo.a == hi.a) continue;
      if (lo.a > hi.a) std::swap(lo.a, hi.a);
      if (cmp_col(lo, hi, 1) > 0) std::swap(lo.b, hi.b);
      std::vector<Ent> want;
      for (auto &e : all)
        if (e.a >= lo.a && e.a <= hi.a && cmp_col(e, lo, 1) >= 0 && cmp_col(e, hi, 1) <= 0) want.push_back(e);
      EXPECT_EQ(search(make_key(lo, 2), make_key(hi, 2)), positions(want));
      EXPECT_EQ(expect_range(all, lo, 2, hi, 2).size(), want.size());
    }
    // Batched exact keys, sorted in index order.
    if (!all.empty()) {
      std::vector<Ent> ks;
      for (int t = 0; t < 70; t++) ks.push_back(t % 5 == 4 ? random_ent() : all[rng_() % all.size()]);
      std::sort(ks.begin(), ks.end(), [](const Ent &x, const Ent &y) { return cmp_key(x, y, 3) < 0; });
      ks.erase(std::unique(ks.begin(), ks.end(), [](const Ent &x, const Ent &y) { return cmp_key(x, y, 3) == 0; }),
               ks.end());
      XVector2<KeyEx> keys;
      std::vector<Ent> want;
      for (auto &k : ks) {
        keys.add(KeyEx{1, let_->sto_no, make_key(k, 3)});
        for (auto &e : all)
          if (cmp_key(e, k, 3) == 0) want.push_back(e);
      }
      XVector1K<long long> out;
      btlet_get_rowposs(let_, keys, 3, 0, keys.count, out);
      EXPECT_EQ(to_vec(out), positions(want));
      for (int i = 0; i < keys.count; i++) key_free(keys[i].key);
      keys.clear();
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(btlet_check_irows(let_, kTypes, 3), static_cast<int>(all.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(curr_thd()->held_num, 0);
    replay_and_compare();
  }

  // Replays the let's records written since the last phase onto the copy.
  void replay_and_compare() {
    for (auto &r : records_since(replayed_to_)) {
      uint16_t type;
      std::memcpy(&type, r.data(), 2);
      uint32_t sto;
      std::memcpy(&sto, r.data() + 16, 4);
      if (type < XT_BT_INIT || type > XT_BT_DEL || sto != let_->sto_no) continue;
      std::memcpy(r.data() + 16, &copy_->sto_no, 4);
      ASSERT_EQ(xredo_fn_tab[type](r.data()), 1);
    }
    replayed_to_ = xlog_put_pos;
    ASSERT_EQ(copy_->hot_blk, let_->hot_blk);
    EXPECT_EQ(copy_->lsn, let_->lsn);
    for (int b = 0; b <= let_->hot_blk; b++) ASSERT_EQ(norm(page(copy_, b)), norm(page(let_, b))) << "block " << b;
  }

  std::mt19937_64 rng_{20261214};
  uint64_t next_pos_ = 0;
  std::vector<Ent> ref_;
  Store *let_ = nullptr;
  Store *copy_ = nullptr;
  uint64_t replayed_to_ = 0;
};

TEST_P(BtletProp, RandomChangesMatchReference) {
  let_ = new_let(false);
  copy_ = new_let(false);
  replayed_to_ = xlog_put_pos;
  Btlet *d = get_btlet_info(0, let_->sto_no, 3);
  EXPECT_EQ(d->len, 8);
  mc_free(d);
  int splits_seen = 0;
  for (int phase = 0; phase < 4; phase++) {
    int16_t hot = let_->hot_blk;
    for (int op = 0; op < (blk_size_ > 2048 ? 1700 : 900); op++) {
      if (!ref_.empty() && rng_() % 10 < 3) {
        size_t i = rng_() % ref_.size();
        auto row = make_row(ref_[i]);
        ASSERT_EQ(btlet_delete(let_, row.data(), kTypes, 3), 0);
        ASSERT_EQ(btlet_delete(let_, row.data(), kTypes, 3), 802);
        ref_.erase(ref_.begin() + static_cast<long>(i));
        continue;
      }
      Ent e = random_ent();
      auto row = make_row(e);
      int rc = btlet_insert(let_, row.data(), kTypes, 3);
      if (rc == 47) {
        ASSERT_GE(let_->hot_blk, blks_per_chunk() - BT_RESERVE_BLKS);
        continue;
      }
      ASSERT_EQ(rc, 0);
      ref_.push_back(e);
    }
    splits_seen += let_->hot_blk - hot;
    check_phase();
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(splits_seen, 10);
  EXPECT_EQ(blk_kind(page(let_, 0).data()), BT_UPPER) << let_->hot_blk << " " << ref_.size() << " " << blk_tup_num(page(let_, 0).data());  // the root has split
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, BtletProp, testing::Values(2048, 8192));

}  // namespace btlet_prop_test
