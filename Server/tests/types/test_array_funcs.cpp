// Array slices and TRIM_ARRAY, element and slice assignment, the append,
// containment, search, replace, remove, shuffle and sample functions, and
// the packed float-array format.
#include <cmath>
#include <set>
#include <vector>

#include "test_array_fixture.h"
#include "types/string/float_pack.h"

namespace {
namespace arr_funcs_test {

using namespace arrtest;

// Runs the array built-ins over tables of cases whose arrays are written as text and whose
// expected results are text too. Helpers turn the text into cells, make the call and give back
// either the printed result or the raised error, so one string comparison settles both outcomes.
// An expected text that begins with "!" is widened by want_of with the prefix below. Flag values
// such as -99 and -100 in the tables stand for NULL or an omitted argument and are turned into
// cells, or into another form of the call, inside each loop. The packed-float tests go through hex
// strings in the same way, with raised errors written out whole.
const std::string kArrErr = "1398: 数组类型: ";

// The cell holds just the four bytes of the integer, with no note of its type. A built-in that
// must know the type gets TID_I4 through the type list of call.
ZPVar int_cell(int32_t v) {
  ZPVar c{};
  var_set_bytes(&c, &v, 4);
  return c;
}

// "" or the text with "!" replaced by the array error prefix.
std::string want_of(const char *w) { return w[0] == '!' ? kArrErr + (w + 1) : std::string(w); }

// Runs f, which yields a result cell, and shows it (or the error).
template <class F>
std::string shown(F f) {
  // Stays empty when f raises, because it is assigned after f has returned. The choice at the end
  // rests on e instead, which is empty only on success, since an error's text has at least its
  // number and a colon.
  std::string got;
  std::string e = err([&] {
    ZPVar r = f();
    got = show(r);
    // The cell that f returns is owned here. A lambda handed to shown must therefore return a cell
    // that its caller doesn't free as well.
    var_free(&r);
  });
  return e.empty() ? got : e;
}

// Subscripts "lo:hi,lo:hi"; an empty side is a subscript not given.
struct Subs {
  // Bounds start at 0 and their flags at false, so an omitted side can be told from a written 0
  // only by lg and hg.
  int32_t lo[ARR_MAXDIM] = {}, hi[ARR_MAXDIM] = {};
  bool lg[ARR_MAXDIM] = {}, hg[ARR_MAXDIM] = {};
  int n = 0;
};
// Cuts the text at the commas and each piece at its colon. For "2:,:1" the first piece sets
// lo[0]=2 and leaves hg[0] false, the second leaves lg[1] false and sets hi[1]=1, and n ends as 2.
// An empty string gives n=0. The text may hold at most ARR_MAXDIM pieces, as the arrays have no
// more slots.
Subs parse_subs(const std::string &s) {
  Subs r;
  size_t p = 0;
  while (p < s.size()) {
    // Each piece needs its own colon, because the search for it doesn't stop at the comma.
    size_t c = s.find(':', p), e = s.find(',', p);
    if (e == std::string::npos) e = s.size();
    const std::string l = s.substr(p, c - p), h = s.substr(c + 1, e - c - 1);
    // The comma operator puts both assignments under the if, so the flag is set exactly when the
    // bound was written.
    if (!l.empty()) r.lo[r.n] = std::stoi(l), r.lg[r.n] = true;
    if (!h.empty()) r.hi[r.n] = std::stoi(h), r.hg[r.n] = true;
    r.n++;
    // After the last piece e is the size of the text, so p passes the end and the loop stops.
    p = e + 1;
  }
  return r;
}

// Bounds outside the array are clipped, so 0:2 over [1:3] reads items 1 and 2, and the result is
// numbered from 1 again. A reversed range gives an empty array, while a wrong number of subscripts
// or an empty source gives NULL.
TEST_F(ArrayTest, SliceReads) {
  struct Case {
    const char *arr;
    int32_t elem;
    const char *subs, *want;
  } cases[] = {
      {"[1:3]={1,2,3}", TID_I4, "0:2", "{1,2}"},
      {"[1:3]={1,2,3}", TID_I4, "2:10", "{2,3}"},
      {"[1:3]={1,2,3}", TID_I4, "3:2", "{}"},
      {"[1:3]={1,2,3}", TID_I4, ":", "{1,2,3}"},
      {"[5:7]={a,b,c}", TID_CHAR, "6:7", "{b,c}"},  // the slice starts at 1
      {"{{1,2,3},{4,5,6}}", TID_I4, "1:2", "NULL"},  // one subscript on 2-D
      {"{{1,2,3},{4,5,6}}", TID_I4, "1:2,2:3", "{{2,3},{5,6}}"},
      {"{{1,2,3},{4,5,6}}", TID_I4, "2:,:1", "{{4}}"},
      {"{{1,2,3},{4,5,6},{7,8,9}}", TID_I4, "2:3,2:3", "{{5,6},{8,9}}"},
      // Present items found past NULLs and variable-length items.
      {"{NULL,x,NULL,yy,zzz}", TID_CHAR, "4:5", "{yy,zzz}"},
      {"{{NULL,bb,c},{dd,NULL,f}}", TID_CHAR, "1:2,2:3", "{{bb,c},{NULL,f}}"},
      {"{1,NULL,3,4}", TID_I4, "2:3", "{NULL,3}"},
      {"{}", TID_I4, "1:2", "NULL"},
  };
  for (const Case &k : cases) {
    ZPVar a = arr(k.arr, k.elem);
    Subs s = parse_subs(k.subs);
    EXPECT_EQ(shown([&] {
                ZPVar r{};
                // The flags go along with the bounds so that ":" can mean the whole dimension;
                // from the bounds alone it would look like 0:0.
                array_slice_out(&a, s.lo, s.hi, s.lg, s.hg, s.n, &r);
                return r;
              }),
              k.want)
        << k.arr << "[" << k.subs << "]";
    var_free(&a);
  }
  // A slice that avoids the NULLs still carries a bitmap, every bit set;
  // one without items is an empty array of the element type, not text.
  ZPVar a = arr("{NULL,2,3}"), r{}, e = arr("{}", TID_CHAR), re{};
  Subs s = parse_subs("2:3");
  array_slice_out(&a, s.lo, s.hi, s.lg, s.hg, 1, &r);
  // Must hold before the bitmap is read, hence an assertion that ends the test.
  ASSERT_TRUE(arr_has_bitmap(arr_of(&r)));
  // The slice has two items, so only the two lowest bits count; the mask leaves the other bits of
  // the byte unchecked.
  EXPECT_EQ(static_cast<unsigned char>(arr_bitmap(arr_of(&r))[0]) & 3, 3);
  Subs none = parse_subs(":");
  // The subscript count passed is 0, although parsing ":" sets n to 1. The source is the empty
  // array, and the result is a NULL cell, as with {} and 1:2 in the table.
  array_slice_out(&e, none.lo, none.hi, none.lg, none.hg, 0, &re);
  EXPECT_TRUE(var_is_null(&re));
  for (ZPVar *x : {&a, &r, &e, &re}) var_free(x);
}

// The count is taken off the end of the first dimension, so on the 3x2 array a count of 1 drops
// the whole row {5,6}. Both ends of the range, 0 and 3 for three items, are accepted, and the
// values just outside it raise. The result of [4:6] is numbered from 1.
TEST_F(ArrayTest, TrimArray) {
  struct Case {
    const char *arr;
    int n;  // -99: a NULL count
    const char *want;
  } cases[] = {
      {"{1,2,3}", 1, "{1,2}"},
      {"{1,2,3}", 3, "{}"},
      {"{1,2,3}", 0, "{1,2,3}"},
      {"[4:6]={1,2,3}", 1, "{1,2}"},
      {"{{1,2},{3,4},{5,6}}", 1, "{{1,2},{3,4}}"},
      {"{1,2,3}", 4, "!移除元素的数量应该在0与3之间"},
      {"{1,2,3}", -1, "!移除元素的数量应该在0与3之间"},
      {"{1,2,3}", -99, "!该函数参数不可为空"},
      {"{}", 0, "{}"},
  };
  for (const Case &k : cases) {
    // NULL needs a flag value well away from -1, which is itself a case here.
    ZPVar a = arr(k.arr), n = k.n == -99 ? ZPVar{} : int_cell(k.n);
    EXPECT_EQ(shown([&] { return call(trim_array, {&a, &n}, {TID_ARR_BASE + TID_I4, TID_I4}); }), want_of(k.want))
        << k.arr << " " << k.n;
    var_free(&a);
  }
}

// A one-dimensional array grows to reach the subscript, and the gap is filled with NULLs: storing
// at 5 in [1:3] makes item 4 NULL and so needs a bitmap, while storing at 4 or 0 leaves no gap and
// needs none. An array with more dimensions doesn't grow but raises. An empty array takes its
// bounds from the subscripts. Overwriting the last NULL, as in {1,7,3}, still leaves the bitmap in
// place.
TEST_F(ArrayTest, ElementAssignment) {
  struct Case {
    const char *arr;
    std::vector<int32_t> subs;
    int value;  // -99: NULL
    const char *want;
    int bitmap;  // 1: the result carries one, 0: none, -1: not checked
  } cases[] = {
      {"[1:3]={1,2,3}", {5}, 9, "{1,2,3,NULL,9}", 1},
      {"[1:3]={1,2,3}", {4}, 9, "{1,2,3,9}", 0},
      {"[1:3]={1,2,3}", {-1}, 0, "[-1:3]={0,NULL,1,2,3}", 1},
      {"[1:3]={1,2,3}", {0}, 0, "[0:3]={0,1,2,3}", 0},
      {"{1,2,3}", {2}, -99, "{1,NULL,3}", 1},
      {"{1,NULL,3}", {2}, 7, "{1,7,3}", 1},
      {"{1,NULL,3}", {4}, 7, "{1,NULL,3,7}", 1},
      {"{{1,2,3},{4,5,6}}", {2, 2}, 0, "{{1,2,3},{4,0,6}}", 0},
      {"{{1,2,3},{4,5,6}}", {2, 7}, 1, "!数组下标超界(7)", -1},
      {"{{1,2,3},{4,5,6}}", {1}, 1, "!数组下标个数错误(1)", -1},
      {"{}", {3, 4}, 5, "[3:3][4:4]={{5}}", 0},
      {"{1}", {1, 1, 1, 1, 1, 1, 1}, 5, "!数组下标个数错误(7)", -1},
      {"[2147483646:2147483646]={1}", {2147483647}, 5, "!数组下边界过大(24301)", -1},
  };
  for (const Case &k : cases) {
    ZPVar a = arr(k.arr), v = k.value == -99 ? ZPVar{} : int_cell(k.value), r{};
    std::string got = shown([&] {
      array_update(&a, static_cast<int>(k.subs.size()), k.subs.data(), 0, &v, &r);
      // shown frees the cell it is given, but r is still needed for the bitmap check and is freed
      // at the end of the loop, so a copy is handed over.
      ZPVar c{};
      var_copy(&c, &r);
      return c;
    });
    EXPECT_EQ(got, want_of(k.want)) << k.arr;
    // If the update raised, r is still a NULL cell with no record to look into. The expected
    // errors have -1 and skip the check anyway.
    if (k.bitmap >= 0 && !var_is_null(&r)) {
      EXPECT_EQ(arr_has_bitmap(arr_of(&r)), k.bitmap == 1) << k.arr;
    }
    for (ZPVar *x : {&a, &v, &r}) var_free(x);
  }
  // A CHAR array: the items after the new one keep their bytes.
  ZPVar s = arr("{ab,NULL,cde,f}", TID_CHAR), v = text_cell("xyz"), r{};
  // Subscript 2 is the NULL item. Giving it three bytes means that cde and f have to move within
  // the record.
  const int32_t two = 2;
  array_update(&s, 1, &two, 0, &v, &r);
  EXPECT_EQ(show(r), "{ab,xyz,cde,f}");
  for (ZPVar *x : {&s, &v, &r}) var_free(x);
}

// Source items are used up in storage order whatever the shape of the target slice: {8,9} into
// 1:2,2:2 puts 8 in the first row and 9 in the second. Too few items raise, extra ones are
// dropped. A one-dimensional target may grow on either side with NULLs in the gap, a
// two-dimensional one may not. With fewer subscripts than dimensions the rest are taken whole, so
// 2:2 replaces all of row 2.
TEST_F(ArrayTest, SliceAssignment) {
  struct Case {
    const char *arr;
    int32_t elem;
    const char *subs;  // lo:hi pairs, 0 for a subscript not given
    const char *src, *want;
  } cases[] = {
      {"{1,2,3,4}", TID_I4, "2:3", "{8,9}", "{1,8,9,4}"},
      {"{1,2,3}", TID_I4, "3:6", "{7,8,9,10}", "{1,2,7,8,9,10}"},
      {"{1,2,3}", TID_I4, "6:7", "{8,9}", "{1,2,3,NULL,NULL,8,9}"},
      {"{1,2,3}", TID_I4, "-1:0", "{8,9}", "[-1:3]={8,9,1,2,3}"},
      {"{1,2,3}", TID_I4, "-3:-2", "{8,9}", "[-3:3]={8,9,NULL,NULL,1,2,3}"},
      {"{1,2,3}", TID_I4, "1:2", "{9}", "!原数组容量(1)小于当前数组大小(2)"},
      {"{1,2,3}", TID_I4, "1:1", "{7,8,9}", "{7,2,3}"},  // extra items ignored
      {"{1,2,3}", TID_I4, "3:2", "{7}", "!起始下标(3)不能大于结束下标(2)"},
      {"{}", TID_I4, "1:2", "{8,9}", "{8,9}"},
      {"{}", TID_I4, "0:2", "{8,9}", "!错误的开始(0)或结束(2)下标"},
      {"{}", TID_I4, "1:3", "{8,9}", "!原数组大小(2)小于当前数组大小(3)"},
      {"{{1,2,3},{4,5,6}}", TID_I4, "1:2,2:2", "{8,9}", "{{1,8,3},{4,9,6}}"},
      {"{{1,2,3},{4,5,6}}", TID_I4, "2:2", "{7,8,9}", "{{1,2,3},{7,8,9}}"},
      {"{{1,2,3},{4,5,6}}", TID_I4, "1:3,1:1", "{7,8,9}", "!新数组的维度越界(1:3)"},
      {"{{1,2,3},{4,5,6}}", TID_I4, "2:1,1:1", "{7}", "!结束下标(1)无法小于开始下标(2)"},
      {"{1,2}", TID_I4, "1:1,1:1", "{7}", "!新数组的维度(1)错误"},
      // CHAR items over and around NULLs stay intact.
      {"{a,NULL,ccc,NULL,e}", TID_CHAR, "2:3", "{xx,NULL}", "{a,xx,NULL,NULL,e}"},
      {"{{a,NULL},{NULL,dd}}", TID_CHAR, "1:2,2:2", "{yy,zz}", "{{a,yy},{NULL,zz}}"},
  };
  for (const Case &k : cases) {
    ZPVar a = arr(k.arr, k.elem), s = arr(k.src, k.elem);
    Subs sub = parse_subs(k.subs);
    EXPECT_EQ(shown([&] {
                ZPVar r{};
                // The lg and hg flags aren't passed, so an omitted side would arrive as a plain 0.
                // The pairs in this table have both sides written for that reason.
                array_set_slice(&a, sub.lo, sub.hi, sub.n, &s, &r);
                return r;
              }),
              want_of(k.want))
        << k.arr << "[" << k.subs << "] := " << k.src;
    var_free(&a);
    var_free(&s);
  }
  // A NULL source leaves the target alone; a NULL target gives NULL; a
  // source of another element type converts the target.
  ZPVar a = arr("{1,2,3}"), n{}, r{}, big = arr("{7}", TID_I8);
  // The same slice 1:1 serves the three calls that follow.
  int32_t lo[1] = {1}, hi[1] = {1};
  array_set_slice(&a, lo, hi, 1, &n, &r);
  EXPECT_EQ(show(r), "{1,2,3}");
  array_set_slice(&n, lo, hi, 1, &a, &r);
  EXPECT_TRUE(var_is_null(&r));
  array_set_slice(&a, lo, hi, 1, &big, &r);
  EXPECT_EQ(show(r), "{7,2,3}");
  // The BIGINT source turns the INTEGER target into a BIGINT array. The printed text can't show
  // this, so the element type is read from the record.
  EXPECT_EQ(arr_elem(arr_of(&r)) & 0x7fff, TID_I8);
  for (ZPVar *x : {&a, &r, &big}) var_free(x);
}

TEST_F(ArrayTest, AppendAndPrepend) {
  // The type id of an array is the base plus the id of its element type.
  const TypeID I4A = TID_ARR_BASE + TID_I4, CA = TID_ARR_BASE + TID_CHAR;
  ZPVar ab = arr("{a,b}", TID_CHAR), i12 = arr("{1,2}"), ab56 = arr("[5:6]={a,b}", TID_CHAR);
  ZPVar low = arr("[-2147483648:-2147483648]={1}"), m2 = arr("{{1,2}}"), n{};
  ZPVar c = text_cell("c"), t3 = text_cell("3"), t0 = text_cell("0"), tx = text_cell("x"), five = int_cell(5);
  // The _op forms are called without type ids and take the new item as text, which is read as the
  // element type: "3" becomes the number 3 in {1,2,3}.
  EXPECT_EQ(shown([&] { return call(array_append_op, {&ab, &c}); }), "{a,b,c}");
  EXPECT_EQ(shown([&] { return call(array_append_op, {&i12, &t3}); }), "{1,2,3}");
  // Prepending keeps the lower bound and raises the upper one, so [5:6] becomes [5:7], not [4:6].
  EXPECT_EQ(shown([&] { return call(array_prepand_op, {&t0, &ab56}); }), "[5:7]={0,a,b}");
  // Two NULLs give an empty array and not {NULL}. The function form differs: further down it
  // appends a NULL value as an item.
  EXPECT_EQ(shown([&] { return call(array_append_op, {&n, &n}); }), "{}");
  EXPECT_EQ(shown([&] { return call(array_append_op, {&n, &tx}); }), "{x}");
  EXPECT_EQ(shown([&] { return call(array_append_op, {&i12, &tx}); }),
            kArrErr + "无法添加类型不兼容的元素到数组中(CHAR:INTEGER)");
  // The array's lower bound is already the smallest 32-bit integer.
  EXPECT_EQ(shown([&] { return call(array_prepand_op, {&t0, &low}); }), "73: 数值超界");
  EXPECT_EQ(shown([&] { return call(array_append_op, {&m2, &t3}); }), "1386: Spatial Error: 参数必须为空数组或一维数组");
  EXPECT_EQ(shown([&] { return call(array_append, {&i12, &five}, {I4A, TID_I4}); }), "{1,2,5}");
  EXPECT_EQ(shown([&] { return call(array_prepand, {&five, &i12}, {TID_I4, I4A}); }), "{5,1,2}");
  EXPECT_EQ(shown([&] { return call(array_append, {&i12, &n}, {I4A, TID_I4}); }), "{1,2,NULL}");
  // A NULL array of no array type starts from CHAR[]; of INT[] from INT[].
  ZPVar r = call(array_append, {&n, &five}, {TID_ARRAY, TID_I4});
  EXPECT_EQ(show(r), "{5}");
  EXPECT_EQ(arr_elem(arr_of(&r)) & 0x7fff, TID_CHAR);
  // Each call returns a new cell, so the old one has to be freed before r is assigned again.
  var_free(&r);
  r = call(array_append, {&n, &five}, {I4A, TID_I4});
  EXPECT_EQ(arr_elem(arr_of(&r)) & 0x7fff, TID_I4);
  var_free(&r);
  EXPECT_EQ(shown([&] { return call(array_append, {&i12, &i12}, {I4A, I4A}); }), kArrErr + "无法添加数组类型到数组中");
  // Here the value is converted to the element type, so the integer 5 becomes the text 5.
  EXPECT_EQ(shown([&] { return call(array_append, {&ab, &five}, {CA, TID_I4}); }), "{a,b,5}");
  // Only the error number and its separator are compared, as the message isn't part of this check.
  // One argument and three arguments are both refused.
  EXPECT_EQ(err([&] { call(array_append, {&i12}, {I4A}); }).substr(0, 5), "604: ");
  EXPECT_EQ(err([&] { call(array_append, {&i12, &five, &five}, {I4A, TID_I4, TID_I4}); }).substr(0, 5), "604: ");
  for (ZPVar *x : {&ab, &i12, &ab56, &low, &m2, &c, &t3, &t0, &tx, &five}) var_free(x);
}

// Adding to a one-dimensional array of numbers without NULLs builds the
// record directly: it is byte for byte the record of the result's text,
// keeps the lower bound and holds the value in the element's width.
TEST_F(ArrayTest, AppendToPlainRecords) {
  const TypeID I4A = TID_ARR_BASE + TID_I4, I8A = TID_ARR_BASE + TID_I8;
  struct Case {
    const char *array;
    TypeID elem;
    bool prepend;
    const char *want;
  } cases[] = {
      {"[3:4]={1,2}", TID_I4, false, "[3:5]={1,2,5}"},
      {"[3:4]={1,2}", TID_I4, true, "[3:5]={5,1,2}"},
      {"[-2:-2]={-7}", TID_I4, true, "[-2:-1]={5,-7}"},
      {"{1}", TID_I8, false, "{1,5}"},
      {"{}", TID_I4, false, "{5}"},
  };
  for (const Case &k : cases) {
    // want is built by the text reader, which makes its record the reference for the byte
    // comparison.
    ZPVar a = arr(k.array, k.elem), five = int_cell(5), want = arr(k.want, k.elem);
    const TypeID at = k.elem == TID_I8 ? I8A : I4A;
    // The value comes first when prepending and second when appending. It is a four-byte INTEGER
    // in each case, so the BIGINT row also checks that it is widened to the element.
    ZPVar r = k.prepend ? call(array_prepand, {&five, &a}, {TID_I4, at}) : call(array_append, {&a, &five}, {at, TID_I4});
    EXPECT_EQ(show(r), k.want) << k.array;
    const char *got = arr_of(&r), *exp = arr_of(&want);
    // The lengths must agree before memcmp runs, since it reads that many bytes from both records.
    ASSERT_EQ(arr_total(got), arr_total(exp)) << k.array;
    EXPECT_EQ(std::memcmp(got, exp, static_cast<size_t>(arr_total(exp))), 0) << k.array;
    for (ZPVar *x : {&a, &five, &want, &r}) var_free(x);
  }
}

// array_contain_cmp asks whether all the items on the right occur on the left, ignoring repeats,
// so {3,1,1} is within {1,2,3}. array_bcontain_cmp asks the same with the sides swapped, and
// array_contain_cmp2 asks for one common item. A NULL item matches nothing, not even another NULL,
// and an empty array is contained in anything but overlaps nothing.
TEST_F(ArrayTest, Containment) {
  struct Case {
    SysFuncFn fn;
    const char *l, *r, *want;
  } cases[] = {
      {array_contain_cmp, "{1,2,3}", "{3,1,1}", "T"},
      {array_contain_cmp, "{1,NULL}", "{NULL}", "F"},
      {array_contain_cmp, "{1,2}", "{}", "T"},
      {array_contain_cmp, "{{1,2},{3,4}}", "[3:4]={4,1}", "T"},  // flat item lists
      {array_contain_cmp, "{1,2}", "{1,3}", "F"},
      {array_contain_cmp2, "{1,2}", "{NULL,2}", "T"},
      {array_contain_cmp2, "{1,2}", "{3,NULL}", "F"},
      {array_contain_cmp2, "{}", "{}", "F"},
      {array_bcontain_cmp, "{}", "{1}", "T"},
      {array_bcontain_cmp, "{1,1,2}", "{2,1}", "T"},
      {array_bcontain_cmp, "{1,5}", "{2,1}", "F"},
      {array_contain_cmp, "NULL", "{1}", "N"},
  };
  for (const Case &k : cases) {
    // The word NULL in the table means a NULL cell and is not read as array text.
    ZPVar a = std::string(k.l) == "NULL" ? ZPVar{} : arr(k.l), b = arr(k.r);
    ZPVar v = call(k.fn, {&a, &b});
    EXPECT_EQ(boolean(v), k.want) << k.l << " vs " << k.r;
    for (ZPVar *x : {&a, &b, &v}) var_free(x);
  }
  ZPVar s1 = arr("{ab,c}", TID_CHAR), s2 = arr("{c}", TID_CHAR), i = arr("{1}"), s3 = arr("{1}", TID_CHAR);
  ZPVar v = call(array_contain_cmp, {&s1, &s2});
  EXPECT_EQ(boolean(v), "T");
  // Element types are not converted to each other here: INTEGER 1 against CHAR 1 raises instead of
  // giving false.
  EXPECT_EQ(err([&] { call(array_contain_cmp2, {&i, &s3}); }), kArrErr + "无法比较元素类型不相同的数组(INTEGER:CHAR)");
  for (ZPVar *x : {&s1, &s2, &i, &s3, &v}) var_free(x);
}

// Unlike containment, the search treats a NULL value as equal to a NULL item. The result is a
// subscript and not a count from 1, so 20 in [0:2]={10,20,10} is found at 1.
TEST_F(ArrayTest, PositionSearch) {
  const TypeID I4A = TID_ARR_BASE + TID_I4;
  auto num = [](ZPVar v) {
    if (var_is_null(&v)) return std::string("NULL");
    int32_t x;
    std::memcpy(&x, var_data(&v), 4);
    return std::to_string(x);
  };
  struct Case {
    const char *arr;
    int value, start;  // -99: NULL, -100: not given
    const char *want;
  } cases[] = {
      {"{10,20,10}", 10, -100, "1"},
      {"{10,20,10}", 10, 2, "3"},
      {"{10,20,10}", 30, -100, "NULL"},
      {"[0:2]={10,20,10}", 20, -100, "1"},
      {"{1,2}", -99, -100, "NULL"},
      {"{1,NULL}", -99, -100, "2"},
      {"{NULL,5,NULL}", -99, 2, "3"},
      {"{10,20}", 10, -99, "!起始位置不可为NULL"},
      {"{{1,2},{3,4}}", 1, -100, "!不支持在多维数组中使用此函数"},
      {"{}", 1, -100, "NULL"},
  };
  for (const Case &k : cases) {
    ZPVar a = arr(k.arr), v = k.value == -99 ? ZPVar{} : int_cell(k.value);
    // For -100 this cell is made but not passed.
    ZPVar s = k.start == -99 ? ZPVar{} : int_cell(k.start);
    std::string got;
    std::string e = err([&] {
      // An omitted start and a NULL start are different cases: the first uses the call with two
      // arguments and searches from the beginning, the second passes a NULL cell and raises.
      ZPVar r = k.start == -100 ? call(array_position, {&a, &v}, {I4A, TID_I4})
                                : call(array_position, {&a, &v, &s}, {I4A, TID_I4, TID_I4});
      got = num(r);
      var_free(&r);
    });
    EXPECT_EQ(e.empty() ? got : e, want_of(k.want)) << k.arr << " " << k.value;
    for (ZPVar *x : {&a, &v, &s}) var_free(x);
  }
  // The value is converted to the element type first.
  ZPVar big = arr("{5,7}", TID_I8), seven = int_cell(7), txt = text_cell("x");
  EXPECT_EQ(num(call(array_position, {&big, &seven}, {TID_ARR_BASE + TID_I8, TID_I4})), "2");
  EXPECT_EQ(err([&] { call(array_position, {&big, &txt}, {TID_ARR_BASE + TID_I8, TID_CHAR}); }),
            kArrErr + "数组的成员类型(CHAR)与参数类型(BIGINT)不一致");

  // array_positions lists all matches. An absent number gives an empty array, whereas NULL
  // searched in an array without NULLs gives NULL.
  struct PCase {
    const char *arr;
    int value;
    const char *want;
  } pcases[] = {
      {"{10,20,10}", 10, "{1,3}"},
      {"{NULL,1,NULL}", -99, "{1,3}"},
      {"{1,2}", -99, "NULL"},
      {"{1,2}", 3, "{}"},
      {"[3:5]={1,2,1}", 1, "{3,5}"},
      {"{{1}}", 1, "!不支持在多维数组中使用此函数"},
  };
  for (const PCase &k : pcases) {
    ZPVar a = arr(k.arr), v = k.value == -99 ? ZPVar{} : int_cell(k.value);
    EXPECT_EQ(shown([&] { return call(array_positions, {&a, &v}, {I4A, TID_I4}); }), want_of(k.want)) << k.arr;
    for (ZPVar *x : {&a, &v}) var_free(x);
  }
  ZPVar r = call(array_positions, {&big, &seven}, {TID_ARR_BASE + TID_I8, TID_I4});
  EXPECT_EQ(show(r), "{2}");
  // The positions are INTEGER even though the searched array is BIGINT.
  EXPECT_EQ(arr_elem(arr_of(&r)) & 0x7fff, TID_I4);
  for (ZPVar *x : {&big, &seven, &txt, &r}) var_free(x);
}

// Removing closes the gap and keeps the lower bound, so [3:5]={1,2,1} without its 1s is [3:3]={2};
// when nothing remains the result is an empty array. Only one-dimensional arrays allow this, while
// replacing keeps the shape and so works on any of the dimensions shown. NULL can be both searched
// for and put in.
TEST_F(ArrayTest, ReplaceAndRemove) {
  const TypeID I4A = TID_ARR_BASE + TID_I4;
  struct Case {
    const char *arr;
    int search, repl;  // -99: NULL, -100: remove
    const char *want;
  } cases[] = {
      {"{1,2,1}", 1, -100, "{2}"},
      {"{1,1}", 1, -100, "{}"},
      {"{1,NULL,2}", -99, -100, "{1,2}"},
      {"{1,NULL,2}", 2, -100, "{1,NULL}"},
      {"{1,2}", 3, -100, "{1,2}"},
      {"[3:5]={1,2,1}", 1, -100, "[3:3]={2}"},
      {"{{1,2},{1,2}}", 1, -100, "!不支持删除多维数组的元素"},
      {"{1,NULL}", -99, 5, "{1,5}"},
      {"{1,2,1}", 1, -99, "{NULL,2,NULL}"},
      {"{{1,2},{3,1}}", 1, 9, "{{9,2},{3,9}}"},
      {"{}", 1, 2, "{}"},
  };
  for (const Case &k : cases) {
    ZPVar a = arr(k.arr), s = k.search == -99 ? ZPVar{} : int_cell(k.search);
    ZPVar p = k.repl == -99 ? ZPVar{} : int_cell(k.repl);
    EXPECT_EQ(shown([&] {
                // One table serves both functions: -100 selects the removal, and the cell made
                // from it above is not passed.
                return k.repl == -100 ? call(array_remove, {&a, &s}, {I4A, TID_I4})
                                      : call(array_replace, {&a, &s, &p}, {I4A, TID_I4, TID_I4});
              }),
              want_of(k.want))
        << k.arr << " " << k.search << " " << k.repl;
    for (ZPVar *x : {&a, &s, &p}) var_free(x);
  }
  // Variable-length items are copied intact around a removed one.
  ZPVar s = arr("{abc,x,de,x}", TID_CHAR), x = text_cell("x"), n{}, one = int_cell(1);
  EXPECT_EQ(shown([&] { return call(array_remove, {&s, &x}, {TID_ARR_BASE + TID_CHAR, TID_CHAR}); }), "{abc,de}");
  // array_replace takes three arguments in the table but gets two here. Because the array is NULL,
  // the result is NULL and no count error is raised.
  ZPVar r = call(array_replace, {&n, &one}, {I4A, TID_I4});  // NULL before the count
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(err([&] { call(array_remove, {&s}, {TID_ARR_BASE + TID_CHAR}); }).substr(0, 5), "604: ");
  for (ZPVar *v : {&s, &x, &one, &r}) var_free(v);
}

// The order of a shuffle can't be predicted, so the exact checks use arrays with one possible
// outcome, and the others look at what must hold for any order. An empty array shuffles to NULL,
// but a NULL array raises.
TEST_F(ArrayTest, ShuffleAndSample) {
  ZPVar a = arr("{1,2,3}"), m = arr("{{1,2},{3,4},{5,6}}"), one = arr("[4:4]={7}"), e = arr("{}");
  ZPVar zero = int_cell(0), two = int_cell(2), four = int_cell(4), neg = int_cell(-1), n{};
  EXPECT_EQ(shown([&] { return call(array_sample, {&a, &zero}); }), "{}");
  EXPECT_EQ(shown([&] { return call(array_sample, {&a, &four}); }), kArrErr + "数组的sample大小不正确(4)");
  EXPECT_EQ(shown([&] { return call(array_sample, {&a, &neg}); }), kArrErr + "数组的sample大小不正确(-1)");
  EXPECT_EQ(shown([&] { return call(array_sample, {&e, &zero}); }), "{}");
  EXPECT_EQ(shown([&] { return call(array_shuffle, {&one}); }), "[4:4]={7}");
  EXPECT_EQ(shown([&] { return call(array_shuffle, {&e}); }), "NULL");
  EXPECT_EQ(shown([&] { return call(array_shuffle, {&n}); }), kArrErr + "该函数参数不可为空");
  // Shuffled rows stay whole, every row once; the results vary.
  std::set<std::string> seen;
  // Three rows have six orders, so with a fair shuffle 60 rounds that all print the same are
  // practically impossible.
  for (int i = 0; i < 60; i++) {
    ZPVar r = call(array_shuffle, {&m});
    const std::string s = show(r);
    seen.insert(s);
    std::multiset<std::string> rows;
    // The search begins at 1 to pass the outer brace, and each row, such as {1,2}, is five
    // characters long. A multiset is used so that a row that came twice would show.
    for (size_t p = 1; (p = s.find('{', p)) != std::string::npos; p++) rows.insert(s.substr(p, 5));
    EXPECT_EQ(rows, (std::multiset<std::string>{"{1,2}", "{3,4}", "{5,6}"})) << s;
    var_free(&r);
    ZPVar smp = call(array_sample, {&m, &two});
    // A sample of 2 from three rows keeps the row width, giving 2 by 2. Which rows were drawn is
    // not checked.
    EXPECT_EQ(arr_dim(arr_of(&smp), 0), 2);
    EXPECT_EQ(arr_dim(arr_of(&smp), 1), 2);
    var_free(&smp);
  }
  EXPECT_GT(seen.size(), 1u);
  for (ZPVar *x : {&a, &m, &one, &e, &zero, &two, &four, &neg}) var_free(x);
}

// ---- packed floats ---------------------------------------------------------------------

std::string hex_of(const ZPVar &v) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (uint32_t i = 0; i < v.len; i++) {
    // The byte must be unsigned before it is shifted, or one above 127 could give a negative index
    // into the digits.
    const unsigned char c = static_cast<unsigned char>(var_data(&v)[i]);
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

ZPVar bin_of(const std::string &hex) {
  std::string b;
  // Takes two digits at a time; a single digit left at the end is ignored. The cell is made from
  // the string with its length, so zero bytes inside the value survive.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text_cell(b);
}

// Gives the packed bytes in hex or the error text. The array is freed after err has caught the
// error, so it is released on both paths.
std::string packed(const char *floats, int p) {
  ZPVar a = arr(floats, TID_R4), pc = int_cell(p);
  std::string out;
  std::string e = err([&] {
    ZPVar r = call(compress_floats, {&a, &pc});
    out = hex_of(r);
    var_free(&r);
  });
  var_free(&a);
  return e.empty() ? out : e;
}

std::string unpacked(const std::string &hex) {
  ZPVar b = bin_of(hex);
  std::string s = shown([&] { return call(uncompress_floats, {&b}); });
  var_free(&b);
  return s;
}

// Packs arrays to known bytes and then reads such bytes back. The empty arrays show the header
// alone: five bytes at precision 0 and a single one at precision 3. At precision 2 the code grows
// from two bytes to three between 163.83 and 163.84, so positions can't be worked out from the
// item number.
TEST_F(ArrayTest, FloatPackFormat) {
  struct Case {
    const char *floats;
    int p;
    const char *hex;
  } cases[] = {
      {"{-2.25,1.5}", 2, "02000000008503" "5802"},
      {"{1000,1001,1200}", 0, "000000040C" "4900" "4700" "4801"},  // baseline 1036
      {"{1200,1000,1001}", 0, "000000040C" "4801" "4900" "4700"},  // input order kept
      {"{163.83}", 2, "0200000000" "FCFF"},
      {"{163.84}", 2, "0200000000" "020001"},
      {"{1.26,1.24,-1.26}", 1, "0100000000" "1A00" "1800" "1900"},  // tenths: up from .x6, negatives cut
      {"{1,-2,0}", 3, "03" "003C" "00C0" "0000"},
      {"{}", 0, "0000000000"},
      {"{}", 3, "03"},
      {"{1.5}", 4, "1393: 指定的精度无效，有效范围[0,3]"},
      {"{1.5}", -1, "1393: 指定的精度无效，有效范围[0,3]"},
      {"{1.5,NULL}", 2, "1398: 数组类型: 此内容中不允许空数组元素"},
  };
  // The expected errors are compared as they stand, without want_of, because some of them carry a
  // number other than that of the array errors.
  for (const Case &k : cases) EXPECT_EQ(packed(k.floats, k.p), k.hex) << k.floats << " at " << k.p;

  // Values come back in packing order; a packed zero at precision 3 is 2^-15.
  EXPECT_EQ(unpacked("02000000008503" "5802"), "{-2.25,1.5}");
  EXPECT_EQ(unpacked("000000040C" "4801" "4900" "4700"), "{1200,1000,1001}");
  // These are the codes that 1.26 and -1.26 gave above at precision 1. They come back as 1.3 and
  // -1.2, so a round trip keeps only the rounded value.
  EXPECT_EQ(unpacked("0100000000" "1A00" "1900"), "{1.3,-1.2}");
  EXPECT_EQ(unpacked("0000000000"), "{}");
  EXPECT_EQ(unpacked("03"), "{}");
  // The first byte carries the precision, and 7 is outside the range of 0 to 3.
  EXPECT_EQ(unpacked("07000000000000"), "702: 函数的第1个参数错误");
  // 3-byte codes among 2-byte ones, also as the last bytes of the value.
  EXPECT_EQ(unpacked("0200000000" "020001" "5802"), "{163.84,1.5}");
  EXPECT_EQ(unpacked("0200000000" "5802" "020001"), "{1.5,163.84}");
  // A 3-byte code cut short by the end: the reader stops before it.
  EXPECT_EQ(unpacked("0200000000" "8503" "06"), "{-2.25}");
  ZPVar z = bin_of("030000"), r = call(uncompress_floats, {&z});
  const char *rec = arr_of(&r);
  float f;
  // Copies the first item straight from the record, where items begin at arr_data_start, so that
  // the comparison is exact and doesn't depend on how a float is printed.
  std::memcpy(&f, rec + arr_data_start(rec), 4);
  EXPECT_EQ(f, std::ldexp(1.0f, -15));
  for (ZPVar *x : {&z, &r}) var_free(x);

  // UNCOMPRESS_FLOAT takes a byte offset into the codes.
  auto one = [](const std::string &hex, int off) {
    // The offset counts from the first code, after the header. In the value below, 0 reaches the
    // first two-byte code and 2 the second, while 3 falls inside the second with one byte left.
    ZPVar b = bin_of(hex), o = int_cell(off);
    ZPVar v = call(uncompress_float, {&b, &o});
    std::string s = "NULL";
    if (!var_is_null(&v)) {
      float x;
      std::memcpy(&x, var_data(&v), 4);
      // Prints six decimals, hence the -2.250000 expected below.
      s = std::to_string(x);
    }
    for (ZPVar *c : {&b, &o, &v}) var_free(c);
    return s;
  };
  const std::string two = "02000000008503" "5802";
  EXPECT_EQ(one(two, 0), "-2.250000");
  EXPECT_EQ(one(two, 2), "1.500000");
  EXPECT_EQ(one(two, 3), "NULL");  // a code cut short
  EXPECT_EQ(one(two, 10), "NULL");
  EXPECT_EQ(one(two, -1), "NULL");
  // Offset 2 lands on the lone last byte, which is no whole code, so the single reader gives NULL
  // where the array reader above simply stops.
  EXPECT_EQ(one("0200000000" "8503" "06", 2), "NULL");
}

}  // namespace arr_funcs_test
}  // namespace
