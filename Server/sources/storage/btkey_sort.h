// The sort of index rows that compares a 64-bit image of each row's first
// key column (or of its leading integer columns packed together) before
// the rows themselves: most comparisons of a large sort then read two
// integers held beside the row pointers instead of decoding both rows and
// calling the type's compare.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct CharSet;

// How the values of one key type word (bit 15: descending) map to images.
// kind 0: the type has none, and the rows are sorted by their compare
// alone. whole: equal images mean equal values (the narrower integers).
// A text image leaves out the first skip bytes, which every text of the
// sort shares, and holds eight characters of 8-bit weights (narrow) or
// four of 16 bits.
struct BtKeyImg {
  int kind = 0;
  bool desc = false;
  bool whole = false;
  const CharSet *cs = nullptr;
  size_t skip = 0;
  bool narrow = false;
};

// One value of the first key column (v null: NULL).
struct BtKeyVal {
  const char *v;
  int len;
};

// The image kind of type word t under the thread's current collation.
BtKeyImg bt_key_img_of(int t);

// The image of one value (v null: NULL) in *out, with k's skip and width:
// for values a and b of the index order, a below b never gives a greater
// image than b's. False when the value has no such image (a text the
// collation's image refuses).
bool bt_key_img(const BtKeyImg &k, const char *v, int len, uint64_t *out);

// Contract: the images of vals[0 .. n - 1] written to out[0 .. n - 1],
// after choosing for texts the bytes all of them share (skip) and the
// widest image every one of them takes; false, k left without images, when
// some value has none.
bool bt_key_images(BtKeyImg &k, const BtKeyVal *vals, size_t n, uint64_t *out);

// The image of a key's leading columns of the narrower integer types
// (8, 16 and 32 bits) packed side by side into one word, the first column
// most significant, each as its own image at its own width: over rows
// without a NULL in those columns, equal images are equal values and the
// image order is the key order of those columns. cols 0: the key has no
// two such leading columns (its first column's image is all there is).
struct BtKeyPack {
  static constexpr int kMaxCols = 8;
  int cols = 0;
  BtKeyImg col[kMaxCols];
  int bytes[kMaxCols] = {};
};

// The packing of the key of type words types[0 .. n - 1].
BtKeyPack bt_key_pack_of(const uint16_t *types, int n);

// The packed image of the values vals[0 .. p.cols - 1] in *out; false
// when one of them is NULL or has another width than its type's.
bool bt_key_pack(const BtKeyPack &p, const BtKeyVal *vals, uint64_t *out);

// A row with its key image and its tie key (read beforehand when the
// image covers the key).
template <class Row>
struct BtImgEnt {
  uint64_t img;
  int64_t tie;
  Row *row;
};

// Below this many entries the comparison sort is the faster one.
constexpr size_t kBtRadixMin = 2048;

// Contract: e sorted by image, then (by_tie) by tie as a signed integer,
// by a least-significant-digit radix sort of bytes: one read of e counts
// every byte of both words, a byte every entry holds alike is passed over,
// and each other byte is one stable scatter into a second array of e's
// size. Without by_tie the order of equal images is left unspecified.
// The second array is other, whose capacity a caller may keep for its
// next sort.
template <class Row>
void bt_radix_img_ents(std::vector<BtImgEnt<Row>> &e, bool by_tie, std::vector<BtImgEnt<Row>> &other) {
  using Ent = BtImgEnt<Row>;
  const size_t n = e.size();
  // Digits 0-7: the tie's bytes (its sign bit flipped so that unsigned
  // order is signed order), least significant first; 8-15: the image's.
  auto digit = [](const Ent &x, int d) -> unsigned {
    const uint64_t w = d < 8 ? static_cast<uint64_t>(x.tie) ^ (uint64_t{1} << 63) : x.img;
    return static_cast<unsigned>((w >> (8 * (d & 7))) & 0xFF);
  };
  const int first = by_tie ? 0 : 8;
  std::vector<size_t> counts(16 * 256, 0);
  for (const Ent &x : e)
    for (int d = first; d < 16; d++) counts[static_cast<size_t>(d) * 256 + digit(x, d)]++;
  other.resize(n);
  Ent *src = e.data(), *dst = other.data();
  for (int d = first; d < 16; d++) {
    size_t *c = &counts[static_cast<size_t>(d) * 256];
    if (c[digit(src[0], d)] == n) continue;  // every entry holds this byte alike
    size_t sum = 0;
    for (int b = 0; b < 256; b++) {
      const size_t k = c[b];
      c[b] = sum;
      sum += k;
    }
    for (size_t i = 0; i < n; i++) dst[c[digit(src[i], d)]++] = src[i];
    std::swap(src, dst);
  }
  if (src != e.data()) e.swap(other);
}

template <class Row>
void bt_radix_img_ents(std::vector<BtImgEnt<Row>> &e, bool by_tie) {
  std::vector<BtImgEnt<Row>> other;
  bt_radix_img_ents(e, by_tie, other);
}

// Sorts e by image, equal images by tie (by_tie) or else by cmp of their
// rows, and writes the rows back to rows in that order. Large sorts go by
// radix (bt_radix_img_ents, its second array other), each run of equal
// images then by cmp unless the tie decided; a run already in order (a
// run of equal values, as a column of few values gives) is left as it
// is, found by one pass that stops at the first pair out of order.
template <class Row, class Cmp>
void bt_sort_img_ents(std::vector<BtImgEnt<Row>> &e, bool by_tie, Cmp &cmp, Row **rows,
                      std::vector<BtImgEnt<Row>> &other) {
  using Ent = BtImgEnt<Row>;
  if (e.size() >= kBtRadixMin) {
    bt_radix_img_ents(e, by_tie, other);
    if (!by_tie)
      for (size_t i = 0; i < e.size();) {
        size_t j = i + 1;
        while (j < e.size() && e[j].img == e[i].img) j++;
        if (j - i > 1) {
          const auto lo = e.begin() + static_cast<std::ptrdiff_t>(i), hi = e.begin() + static_cast<std::ptrdiff_t>(j);
          auto less = [&](const Ent &a, const Ent &b) { return cmp(a.row, b.row) < 0; };
          if (!std::is_sorted(lo, hi, less)) std::sort(lo, hi, less);
        }
        i = j;
      }
    for (size_t i = 0; i < e.size(); i++) rows[i] = e[i].row;
    return;
  }
  if (by_tie)
    std::sort(e.begin(), e.end(), [](const Ent &a, const Ent &b) {
      return a.img != b.img ? a.img < b.img : a.tie < b.tie;
    });
  else
    std::sort(e.begin(), e.end(), [&](const Ent &a, const Ent &b) {
      return a.img != b.img ? a.img < b.img : cmp(a.row, b.row) < 0;
    });
  for (size_t i = 0; i < e.size(); i++) rows[i] = e[i].row;
}

template <class Row, class Cmp>
void bt_sort_img_ents(std::vector<BtImgEnt<Row>> &e, bool by_tie, Cmp &cmp, Row **rows) {
  std::vector<BtImgEnt<Row>> other;
  bt_sort_img_ents(e, by_tie, cmp, rows, other);
}

// The arrays of bt_prefix_sort. A caller that sorts again and again may
// keep one (keep set) so that the arrays' capacity, and the pages under
// it, serve the next sort instead of being freed and faulted in anew;
// without keep each array is given back as soon as the sort is done with
// it, as a sort of its own does.
template <class Row>
struct BtSortScratch {
  bool keep = false;
  std::vector<uint64_t> imgs;
  std::vector<BtKeyVal> vals;
  std::vector<BtImgEnt<Row>> ents, other;
};

// Contract: rows[0 .. count - 1] sorted by cmp (a three-way order whose
// first key column is of type word t, read by col0(row, &len), null for
// NULL), exactly as std::sort by cmp would order them. When the type has
// images and every row's first column gets one, the rows are sorted by
// image first and cmp decides only between equal images; with a whole
// image over a one-column key the signed tie key pos(row) (what cmp
// compares after the key) decides instead, read once per row beforehand.
// The arrays come from sc.
template <class Row, class Col0, class Cmp, class Pos>
void bt_prefix_sort(Row **rows, size_t count, int t, int key_num, Col0 col0, Cmp cmp, Pos pos,
                    BtSortScratch<Row> &sc) {
  auto plain = [&] { std::sort(rows, rows + count, [&](Row *a, Row *b) { return cmp(a, b) < 0; }); };
  BtKeyImg k = bt_key_img_of(t);
  if (k.kind == 0 || count < 2) return plain();
  using Ent = BtImgEnt<Row>;
  std::vector<uint64_t> &imgs = sc.imgs;
  imgs.resize(count);
  {
    std::vector<BtKeyVal> &vals = sc.vals;
    vals.resize(count);
    for (size_t i = 0; i < count; i++) {
      vals[i].len = 0;
      vals[i].v = col0(rows[i], &vals[i].len);
    }
    const bool imaged = bt_key_images(k, vals.data(), count, imgs.data());
    if (!sc.keep) std::vector<BtKeyVal>().swap(vals);
    if (!imaged) return plain();
  }
  const bool by_tie = k.whole && key_num == 1;
  std::vector<Ent> &e = sc.ents;
  e.resize(count);
  for (size_t i = 0; i < count; i++) e[i] = Ent{imgs[i], by_tie ? static_cast<int64_t>(pos(rows[i])) : 0, rows[i]};
  if (!sc.keep) std::vector<uint64_t>().swap(imgs);
  bt_sort_img_ents(e, by_tie, cmp, rows, sc.other);
  if (!sc.keep) {
    std::vector<Ent>().swap(e);
    std::vector<Ent>().swap(sc.other);
  }
}

template <class Row, class Col0, class Cmp, class Pos>
void bt_prefix_sort(Row **rows, size_t count, int t, int key_num, Col0 col0, Cmp cmp, Pos pos) {
  BtSortScratch<Row> sc;
  bt_prefix_sort(rows, count, t, key_num, col0, cmp, pos, sc);
}

// Contract: as bt_prefix_sort, for a key of type words types[0 .. key_num
// - 1] whose column i of a row col(row, i, &len) reads (null for NULL).
// When the key packs (bt_key_pack_of) and no row has a NULL in its packed
// columns, the rows are sorted by their packed images, and between equal
// images by pos(row) when the image covers the whole key, else by cmp;
// otherwise as bt_prefix_sort over the first column.
template <class Row, class Col, class Cmp, class Pos>
void bt_key_sort(Row **rows, size_t count, const uint16_t *types, int key_num, Col col, Cmp cmp, Pos pos) {
  auto col0 = [&](Row *r, int *len) { return col(r, 0, len); };
  const BtKeyPack p = bt_key_pack_of(types, key_num);
  if (p.cols < 2 || count < 2) return bt_prefix_sort(rows, count, types[0], key_num, col0, cmp, pos);
  using Ent = BtImgEnt<Row>;
  const bool by_tie = p.cols == key_num;
  std::vector<Ent> e(count);
  for (size_t i = 0; i < count; i++) {
    BtKeyVal vals[BtKeyPack::kMaxCols];
    for (int c = 0; c < p.cols; c++) {
      vals[c].len = 0;
      vals[c].v = col(rows[i], c, &vals[c].len);
    }
    if (!bt_key_pack(p, vals, &e[i].img)) {
      std::vector<Ent>().swap(e);
      return bt_prefix_sort(rows, count, types[0], key_num, col0, cmp, pos);
    }
    e[i].tie = by_tie ? static_cast<int64_t>(pos(rows[i])) : 0;
    e[i].row = rows[i];
  }
  bt_sort_img_ents(e, by_tie, cmp, rows);
}

// Contract: leaf rows (header BT_LHDR, n key columns of type words types)
// sorted into index order: the key as bt_cmp_row compares it, then the row
// position as a signed 64-bit integer.
void bt_sort_leaf_rows(char **rows, size_t count, const uint16_t *types, int n);
