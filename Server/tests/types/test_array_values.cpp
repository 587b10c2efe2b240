// The array record: its stored bytes, the item-count, bound and dimension
// limits, the walk over subscripts, the null bitmap, deconstruction, slice
// iteration and the checks of records from outside.
#include "test_array_fixture.h"

namespace {
namespace arr_values_test {

using namespace arrtest;

TEST_F(ArrayTest, RecordBytes) {
  ZPVar v = arr("{1,NULL,3}");
  const char *a = arr_of(&v);
  // total 33, ndim 1, data offset 25, INTEGER; dims {3}, lbounds {1};
  // bitmap 0x05; 1 and 3; then the 16 spare zero bytes.
  EXPECT_EQ(hex(a), "21000000 01000000 19000000 05000000 03000000 01000000 05010000 00030000 00");
  EXPECT_EQ(var_blob(&v)->len, 33u + 16u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(a[33 + i], 0) << i;
  ZPVar e = arr("{}");
  EXPECT_EQ(hex(arr_of(&e)), "10000000 00000000 00000000 05000000");
  EXPECT_FALSE(array_contains_nulls(arr_of(&e)));
  ZPVar c = arr("{a,\"\"}", TID_CHAR);
  // CHAR 'a' is 01000000 61, '' is 00000000.
  EXPECT_EQ(hex(arr_of(&c)), "21000000 01000000 00000000 1e000000 02000000 01000000 01000000 61000000 00");
  var_free(&v);
  var_free(&e);
  var_free(&c);
}

TEST_F(ArrayTest, CountBoundAndDimensionLimits) {
  const int32_t ok[1] = {33554431}, big[1] = {33554432}, neg[1] = {-2}, sq[2] = {65536, 65536};
  EXPECT_EQ(ArrayGetNItems(1, ok), 33554431);
  struct {
    int n;
    const int32_t *dims;
    const char *want;
  } counts[] = {
      {1, big, "1398: 数组类型: 数组大小(33554432)超过了最大允许数量(33554431)"},
      {1, neg, "1398: 数组类型: 数组大小(-2)超过了最大允许数量(33554431)"},
      {2, sq, "1398: 数组类型: 数组大小(0)超过了最大允许数量(33554431)"},
  };
  for (const auto &k : counts) EXPECT_EQ(err([&] { ArrayGetNItems(k.n, k.dims); }), k.want);
  const int32_t one[1] = {1}, top[1] = {2147483647};
  EXPECT_EQ(err([&] { ArrayCheckBounds(1, one, top); }), "1398: 数组类型: 数组下边界过大(24301)");
  int32_t d7[7] = {1, 1, 1, 1, 1, 1, 1}, l7[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(err([&] { construct_md_array(nullptr, nullptr, 7, d7, l7, TID_I4); }),
            "1398: 数组类型: 数组维度(7)超过了最大允许值(6)");
  EXPECT_EQ(err([&] { construct_md_array(nullptr, nullptr, -1, d7, l7, TID_I4); }),
            "1398: 数组类型: 无效的数组维度值(-1)");
  // A size of 0 gives the empty array whatever the values.
  int32_t d0[2] = {3, 0};
  EXPECT_EQ(arr_total(construct_md_array(nullptr, nullptr, 2, d0, l7, TID_I4)), 16);
}

TEST_F(ArrayTest, WalkAndBitmap) {
  int32_t curr[2] = {0, 0};
  const int32_t span[2] = {2, 3};
  std::string seq;
  for (int i = 0; i < 6; i++) seq += std::to_string(mda_next_tuple(2, curr, span)) + " ";
  EXPECT_EQ(seq, "1 1 0 1 1 -1 ");
  // Nine items with every bit set: no NULL (the bits must be looked at).
  int32_t d9[1] = {9}, l9[1] = {1};
  char *a = create_array_envelope(1, d9, l9, 16 + 8 + 2 + 36, TID_I4, 16 + 8 + 2);
  a[24] = static_cast<char>(0xff);
  a[25] = 0x01;
  EXPECT_FALSE(array_contains_nulls(a));
  a[25] = 0x00;
  EXPECT_TRUE(array_contains_nulls(a));
  // Copied bits keep the destination's other bits.
  char dst[2] = {0, static_cast<char>(0x80)};
  const char src[1] = {0x05};
  array_bitmap_copy(dst, 3, src, 0, 3);
  EXPECT_EQ(static_cast<unsigned char>(dst[0]), 0x28);
  EXPECT_EQ(static_cast<unsigned char>(dst[1]), 0x80);
  array_bitmap_copy(dst, 6, nullptr, 0, 4);
  EXPECT_EQ(static_cast<unsigned char>(dst[0]), 0xe8);
  EXPECT_EQ(static_cast<unsigned char>(dst[1]), 0x83);
}

TEST_F(ArrayTest, DeconstructAndIterate) {
  ZPVar v = arr("{1,NULL}");
  ZPVar *vals;
  bool *nulls;
  int32_t n;
  EXPECT_EQ(err([&] { deconstruct_array(arr_of(&v), &vals, nullptr, &n); }),
            "1398: 数组类型: 此内容中不允许空数组元素");
  deconstruct_array(arr_of(&v), &vals, &nulls, &n);
  ASSERT_EQ(n, 2);
  EXPECT_FALSE(nulls[0]);
  EXPECT_TRUE(nulls[1]);
  int32_t one;
  std::memcpy(&one, var_data(&vals[0]), 4);
  EXPECT_EQ(one, 1);

  // Slices of a 2x3 array keep its last lower bound.
  ZPVar m = arr("[1:2][0:2]={{1,2,3},{4,5,6}}");
  ArrayIteratorData *it = array_create_iterator(arr_of(&m), 1);
  ZPVar s{};
  bool isnull;
  std::string got;
  while (array_iterate(it, &s, &isnull)) got += show(s) + ";";
  array_free_iterator(it);
  EXPECT_EQ(got, "[0:2]={1,2,3};[0:2]={4,5,6};");
  EXPECT_EQ(err([&] { array_create_iterator(arr_of(&m), 3); }), "1398: 数组类型: 创建数组迭代器时发生错误");

  // CLOB items are stepped over by their lengths, not by the size 16.
  const std::string big(700, 'z');
  ZPVar c = arr("{abc,\"\"," + big + "}", TID_CLOB);
  it = array_create_iterator(arr_of(&c), 0);
  ZPVar e{};
  std::string lens;
  while (array_iterate(it, &e, &isnull)) lens += std::to_string(e.len) + (isnull ? "N" : "") + " ";
  array_free_iterator(it);
  EXPECT_EQ(lens, "3 0 700 ");
  EXPECT_EQ(std::string(var_data(&e), e.len), big);
  for (ZPVar *x : {&v, &m, &s, &c, &e}) var_free(x);
}

TEST_F(ArrayTest, FetchAttTypes) {
  const char four[4] = {7, 0, 0, 0};
  ZPVar v{};
  EXPECT_EQ(fetch_att(four, TID_I4, 4, &v), 4);
  EXPECT_EQ(v.len, 4u);
  EXPECT_EQ(err([&] { fetch_att(four, TID_BOOL, 1, &v); }), "1398: 数组类型: 不支持的值传递长度(1)");
  var_free(&v);
}

// Records from rows, LOBs, restore images and clients are checked before
// use: each damage is refused with 71 instead of being read past its end.
TEST_F(ArrayTest, DamagedRecordsAreRefused) {
  ZPVar v = arr("{1,NULL,3}");
  ZPVar c = arr("{ab,cd}", TID_CHAR);
  // One dimension of integers without NULLs: the form accepted in line.
  ZPVar pl = arr("{1,2,3}");
  const char *good = arr_of(&v), *goodc = arr_of(&c), *plain = arr_of(&pl);
  struct Damage {
    const char *what;
    const char *base;
    int off;
    int32_t val;
    int64_t held;
  } cases[] = {
      {"total beyond the bytes held", good, 0, 1000, 33},
      {"ndim 7", good, 4, 7, 49},
      {"negative size", good, 16, -1, 49},
      {"data offset not where the bitmap ends", good, 8, 24, 49},
      {"size claims more items than the bytes", goodc, 16, 3, 50},
      {"element length past the record", goodc, 24, 100, 50},
      {"negative element length", goodc, 24, -3, 50},
      {"unknown element type", good, 12, 70, 49},
      {"fewer bytes than a header", good, 0, 33, 10},
      {"plain: total beyond the bytes held", plain, 0, 1000, 52},
      {"plain: held bytes end inside the items", plain, 0, 36, 35},
      {"plain: fewer bytes held than its header", plain, 0, 36, 20},
      {"plain: total below its header", plain, 0, 20, 52},
      {"plain: size claims more items than the bytes", plain, 16, 4, 52},
      {"plain: negative size", plain, 16, -1, 52},
      {"plain: upper bound past 32 bits", plain, 20, INT32_MAX - 2, 52},
      {"plain: unknown element type", plain, 12, 70, 52},
  };
  for (const Damage &d : cases) {
    char buf[64] = {};
    std::memcpy(buf, d.base, static_cast<size_t>(arr_total(d.base)));
    arr_wr32(buf + d.off, d.val);
    EXPECT_EQ(err([&] { arr_check_record(buf, d.held); }).substr(0, 4), "71: ") << d.what;
    Blob b = *blob_new_borrowed(curr_mem(), buf, static_cast<uint32_t>(d.held));
    EXPECT_EQ(err([&] { arr_of_blob(&b); }).substr(0, 4), "71: ") << d.what;
  }
  EXPECT_EQ(err([&] { arr_check_record(good, 33); }), "");
  // Sound plain records at their edges pass.
  struct Edge {
    int off;
    int32_t val;
    int64_t held;
  } edges[] = {{0, 36, 36}, {20, INT32_MAX - 3, 52}, {20, INT32_MIN, 52}, {12, TID_R4, 36}};
  for (const Edge &e : edges) {
    char buf[64] = {};
    std::memcpy(buf, plain, 36);
    arr_wr32(buf + e.off, e.val);
    EXPECT_EQ(err([&] { arr_check_record(buf, e.held); }), "") << e.off << " " << e.val;
    Blob b = *blob_new_borrowed(curr_mem(), buf, static_cast<uint32_t>(e.held));
    EXPECT_EQ(arr_of_blob(&b), buf);
  }
  // The generic ARRAY's restore copies the bytes as the typed arrays do.
  ZPVar r{};
  array_restore(good, &r, 33, nullptr);
  EXPECT_EQ(show(r), "{1,NULL,3}");
  EXPECT_NE(arr_of(&r), good);
  for (ZPVar *x : {&v, &c, &pl, &r}) var_free(x);
}

}  // namespace arr_values_test
}  // namespace
