// The geometric types: tolerance and guarded arithmetic, the text forms,
// the operators and functions reached through the registries, and the
// type modules' slots. Expected values follow PostgreSQL 15 where the two
// agree (the end-to-end geometry_pg.test compares with it directly); the
// error numbers, the compact BOX out slot, the order of values and the
// checks of records from outside are this server's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/geometry/geo.h"
#include "types/numeric/fp_shortest.h"
#include "types/registry.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

using namespace lobtest;

namespace {
namespace geometry_test {

// Fixture behind every test here. The registries are filled once for the whole suite and shared,
// so a test that changes global state has to put it back; only the thread's error number is
// cleared for each test.
class Geometry : public ::testing::Test {
 protected:
  // Runs before the first test. The helpers look up types, casts, operators and functions by name
  // or id and mostly use the result at once, so these tables have to be filled before any test
  // body starts.
  static void SetUpTestSuite() {
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
  }
  // A notice leaves its number in err_no without raising, as the truncation test below shows, so a
  // number left by one test could otherwise be read as the result of the next.
  void SetUp() override { curr_thd()->err_no = 0; }
};

// One argument: a type name and its text ("DOUBLE" and "INTEGER" take a
// number, the others the type's text form).
struct Arg {
  const char *type;
  std::string text;
};

// Builds an argument cell that the caller must release with var_free. DOUBLE and INTEGER are
// stored as raw bytes; other texts go through the type's own in slot, so a malformed text raises
// here. The word NULL leaves the cell zeroed, which reads as null, but it is tested only after the
// two number types: for those it would be parsed as a number.
ZPVar cell_of(const Arg &a) {
  ZPVar v{};
  if (std::strcmp(a.type, "DOUBLE") == 0) {
    const double d = std::strtod(a.text.c_str(), nullptr);
    var_set_bytes(&v, &d, 8);
  } else if (std::strcmp(a.type, "INTEGER") == 0) {
    const int32_t n = std::atoi(a.text.c_str());
    var_set_bytes(&v, &n, 4);
  } else if (a.text != "NULL") {
    ZPVar src{};
    SetData(&src, a.text.data(), static_cast<int>(a.text.size()));
    get_type(a.type)->in(&src, -1, &v);
    var_free(&src);
  }
  return v;
}

// A result as text: booleans true/false, numbers in their shortest form,
// geometric values in their text form; "E<n>" for a raised error.
std::string show(const TType *t, ZPVar *v) {
  // The null test comes first because the branches below read the cell's bytes, and a null result
  // has no value to print.
  if (var_is_null(v)) return "NULL";
  switch (t->type_id) {
    case TID_BOOL: return v->val.bytes[0] ? "true" : "false";
    case TID_I4: {
      int32_t n;
      // The value is copied out of the cell instead of read through a cast pointer, which would
      // depend on the alignment of the cell's data.
      std::memcpy(&n, var_data(v), 4);
      return std::to_string(n);
    }
    case TID_R8: {
      double d;
      std::memcpy(&d, var_data(v), 8);
      char b[DOUBLE_SHORTEST_DECIMAL_LEN];
      double_to_shortest_decimal_buf(d, b);
      return b;
    }
  }
  // Any type other than BOOL, I4 and R8 lands here, so a function tested through this helper has
  // to return one of those three or a geometric type.
  return geo_elem_text(t->type_id, v);
}

// Calls a registered function the way the tests for operators and functions share: it builds the
// argument cells, runs the call under raised and turns the outcome into one string. A raised error
// 5 becomes "E5", so a table can hold values and errors in the same column.
std::string apply(SysFuncFn fn, const TType *ret, const std::vector<Arg> &args) {
  std::vector<ZPVar> cells;
  std::vector<TypeID> types;
  for (const Arg &a : args) {
    // This runs outside raised, so argument texts must be valid for their type; only errors from
    // the call itself or from printing its result become "E<n>".
    cells.push_back(cell_of(a));
    types.push_back(get_type(a.type)->type_id);
  }
  // The block points into the two vectors, so neither may grow once it is built.
  SysFuncArgs block{static_cast<int>(cells.size()), types.data(), cells.data()};
  ZPVar r{};
  std::string out;
  const int e = raised([&] {
    fn(&block, &r);
    out = show(ret, &r);
  });
  // Reached whether or not the call raised, since raised returns the error number instead of
  // letting the error leave this function. The cells are therefore released on both paths.
  for (ZPVar &c : cells) var_free(&c);
  var_free(&r);
  return e ? "E" + std::to_string(e) : out;
}

// An operator by symbol and operand types (a null left type: prefix).
Operator *find_op(const char *sym, const char *lt, const char *rt) {
  return get_operator(sym, lt ? get_type(lt) : nullptr, get_type(rt));
}

// Looks the operator up by its symbol and operand types and prints the result by the return type
// stored with it. A missing entry gives a text that matches no expected value, so the table row
// fails with a readable message instead of a null dereference.
std::string op(const char *lt, const std::string &l, const char *sym, const char *rt, const std::string &r) {
  Operator *o = find_op(sym, lt, rt);
  if (o == nullptr) return "no operator";
  std::vector<Arg> args;
  // A prefix operator gets a single argument; the left text is ignored when there is no left type.
  if (lt) args.push_back({lt, l});
  args.push_back({rt, r});
  return apply(o->func, o->ret_type, args);
}

// The counterpart of op for named functions: the overload is chosen from the list of argument
// types, so POLYGON of a CIRCLE and POLYGON of an INTEGER and a CIRCLE resolve separately.
std::string fn(const char *name, const std::vector<Arg> &args) {
  std::vector<TType *> types;
  for (const Arg &a : args) types.push_back(get_type(a.type));
  Method *m = get_method(name, types.data(), static_cast<int>(types.size()), true);
  if (m == nullptr) return "no function";
  return apply(m->func, get_type(m->ret_type), args);
}

// The text a value reads back as (through the cast to CHAR), or "E<n>".
std::string round_trip(const char *type, const std::string &text) {
  // Here the parse happens inside raised, unlike in apply, because the text itself is under test:
  // "(1,2" yields "E71" from the in slot, while a good text goes on to the cast.
  std::string out;
  const int e = raised([&] {
    ZPVar v = cell_of({type, text});
    ZPVar s{};
    convert_data(&v, get_type(type)->type_id, &s, TID_CHAR, 0);
    out = std::string(var_data(&s), s.len);
    var_free(&v);
    var_free(&s);
  });
  return e ? "E" + std::to_string(e) : out;
}

// ---- tolerance and guards ---------------------------------------------------------

TEST_F(Geometry, ToleranceAndGuardedArithmetic) {
  // These two lines bracket the tolerance: a gap of 9e-7 counts as equal and one of 2e-6 does not.
  EXPECT_TRUE(tol_eq(1, 1.0000009));
  EXPECT_FALSE(tol_eq(1, 1.000002));
  EXPECT_FALSE(tol_eq(NAN, NAN));
  // Infinity minus infinity is NaN, so a test on the difference alone would call two equal
  // infinities different.
  EXPECT_TRUE(tol_eq(HUGE_VAL, HUGE_VAL));
  // A strict comparison needs a gap larger than the tolerance, so 5e-7 is not enough to be less,
  // while the line below accepts 1.0000005 as not greater than 1.
  EXPECT_FALSE(tol_lt(0, 0.0000005));
  EXPECT_TRUE(tol_le(1.0000005, 1));
  // Points with a NaN coordinate are compared exactly, and NaN then matches NaN, unlike in tol_eq.
  // That is why the next line is false although 0 and 0.0000001 lie within the tolerance.
  EXPECT_TRUE(point_eq_point(Point{NAN, NAN}, Point{NAN, NAN}));
  EXPECT_FALSE(point_eq_point(Point{NAN, 0}, Point{NAN, 0.0000001}));
  EXPECT_TRUE(point_eq_point(Point{0, 0}, Point{0.0000005, -0.0000005}));

  EXPECT_EQ(raised([] { double_div(1, 0); }), 5);
  // A NaN numerator passes through as NaN; the zero divisor raises only for an ordinary number, as
  // on the line above.
  EXPECT_TRUE(std::isnan(double_div(NAN, 0)));
  // The true quotient is 1e-600, which a double can only hold as 0. Such an underflow raises the
  // same number 4 as the overflow of 1e308 + 1e308 below.
  EXPECT_EQ(raised([] { double_div(1e-300, 1e300); }), 4);
  EXPECT_EQ(raised([] { double_mul(1e-200, 1e-200); }), 4);
  EXPECT_EQ(raised([] { double_pl(1e308, 1e308); }), 4);
  EXPECT_EQ(zp_hypot(3, 4), 5);
  EXPECT_EQ(zp_hypot(0, 0), 0);
  EXPECT_EQ(zp_hypot(-5, 0), 5);
  // Infinity wins over NaN: a distance with one infinite leg is infinite whatever the other leg
  // is. With a finite leg, as on the next line, NaN stays NaN.
  EXPECT_EQ(zp_hypot(HUGE_VAL, NAN), HUGE_VAL);
  EXPECT_TRUE(std::isnan(zp_hypot(1, NAN)));
  // The result would be about 2.12e308, beyond the largest double of about 1.8e308, so it raises.
  EXPECT_EQ(raised([] { zp_hypot(1.5e308, 1.5e308); }), 4);
  // About 1.41e308 still fits, although squaring 1e308 would overflow. This holds the function to
  // a scaled computation rather than the plain root of a sum of squares.
  EXPECT_EQ(zp_hypot(1e308, 1e308), 1e308 * std::sqrt(2.0));
}

// ---- text forms ---------------------------------------------------------------------

TEST_F(Geometry, TextForms) {
  // Besides layout, the rows fix how values are normalised. BOX corners are sorted per axis, with
  // NaN as the greatest: (NaN,0),(1,1) becomes (NaN,1),(1,0). A PATH in square brackets is open,
  // and one in round brackets or none is closed. E71 is a malformed text; E1372 a LINE whose first
  // two coefficients are zero within the tolerance, such as 1e-7 and 0; E1373 a LINE through two
  // points that coincide within it.
  struct Case {
    const char *type, *text, *want;  // want: the text read back, or "E<n>"
  } cases[] = {
      {"POINT", " ( 1 , 2 ) ", "(1,2)"},
      {"POINT", "1,2", "(1,2)"},
      {"POINT", "((1,2))", "E71"},
      {"POINT", "(1,2) x", "E71"},
      {"POINT", "(1,2", "E71"},
      {"POINT", "(,2)", "E71"},
      {"POINT", "(NaN,-Infinity)", "(NaN,-Infinity)"},
      {"LSEG", "[(1,2),(3,4)]", "[(1,2),(3,4)]"},
      {"LSEG", "((1,2),(3,4))", "[(1,2),(3,4)]"},
      {"LSEG", "1,2,3,4", "[(1,2),(3,4)]"},
      {"LSEG", "(1,2)(3,4)", "[(1,2),(3,4)]"},
      {"LSEG", "(1,2),(3,4),", "[(1,2),(3,4)]"},
      {"LSEG", "[(1,2),(3,4)", "E71"},
      {"BOX", "(3,1),(1,3)", "(3,3),(1,1)"},
      {"BOX", "(NaN,0),(1,1)", "(NaN,1),(1,0)"},
      {"BOX", "[(1,2),(3,4)]", "E71"},
      {"PATH", "(1,2,3,4)", "((1,2),(3,4))"},
      {"PATH", "[1,2,3,4]", "[(1,2),(3,4)]"},
      {"PATH", "[(1,2),(3,4))", "[(1,2),(3,4)]"},
      {"PATH", "(1,2)", "((1,2))"},
      {"PATH", "(1,2),(3,4)", "((1,2),(3,4))"},
      {"PATH", "(1,2),(3,4),(5", "E71"},
      {"PATH", "", "E71"},
      {"POLYGON", "(1,2)", "((1,2))"},
      {"POLYGON", "(0,0),(1,1),(1,0)", "((0,0),(1,1),(1,0))"},
      {"POLYGON", "[(0,0),(1,1)]", "E71"},
      {"CIRCLE", "<(1,2),3>", "<(1,2),3>"},
      {"CIRCLE", "((1,2),3)", "<(1,2),3>"},
      {"CIRCLE", "1,2,3", "<(1,2),3>"},
      {"CIRCLE", "<1,2,3>", "<(1,2),3>"},
      {"CIRCLE", "(1,2) 3", "<(1,2),3>"},
      {"CIRCLE", "<(1,2),3)", "<(1,2),3>"},
      {"CIRCLE", "<(1,2),NaN>", "<(1,2),NaN>"},
      {"CIRCLE", "(1,2,3)", "E71"},
      {"CIRCLE", "<(1,2),-1>", "E71"},
      {"LINE", "[(0,0),(1,1)]", "{1,-1,0}"},
      {"LINE", "{1,-1,0}", "{1,-1,0}"},
      {"LINE", " { 2 , 0 , -4 } ", "{2,0,-4}"},
      {"LINE", "{1,-1,0} x", "E71"},
      {"LINE", "{0,0,5}", "E1372"},
      {"LINE", "{1e-7,0,1}", "E1372"},
      {"LINE", "[(1,1),(1.0000001,1.0000001)]", "E1373"},
  };
  for (const Case &c : cases) EXPECT_EQ(round_trip(c.type, c.text), c.want) << c.type << " " << c.text;
  // The shortest digits that read back to the same doubles.
  EXPECT_EQ(op("POINT", "(0.1,0.2)", "+", "POINT", "(0.2,0.1)"), "(0.30000000000000004,0.30000000000000004)");
}

// ---- operators and functions ----------------------------------------------------------

TEST_F(Geometry, Operators) {
  // Point * is complex multiplication: (1,1) * (0,1) gives (1*0 - 1*1, 1*1 + 1*0) = (-1,1). BOX
  // and CIRCLE compare areas with =, <> and <=, so a 2 by 1 box equals a 1 by 2 box, while ~=
  // compares the corners. The tolerance is not applied everywhere: a point 1e-7 outside a box or
  // circle is not contained, but one 1e-7 outside a polygon edge is.
  struct Case {
    // The polygon rows with eight corners use a U whose notch spans x 1 to 2 above y = 1. A bar at
    // y 2 to 2.5 has all its corners inside the U yet crosses the notch, so it is not contained;
    // the bar at y 0.2 to 0.5 runs below the notch and is. Testing corners alone would accept
    // both. For ~=, polygons match from any starting corner and in either direction.
    const char *lt, *l, *sym, *rt, *r, *want;
  } cases[] = {
      // Points.
      {"POINT", "(0,0)", "~=", "POINT", "(0.0000005,0)", "true"},
      {"POINT", "(0,0)", "<<", "POINT", "(0.0000005,0)", "false"},
      {"POINT", "(0,0)", "?|", "POINT", "(0.0000005,5)", "true"},
      {"POINT", "(0,0)", "?-", "POINT", "(5,0.0000005)", "true"},
      {"POINT", "(0,1)", "|>>", "POINT", "(0,0)", "true"},
      {"POINT", "(0,1)", ">^", "POINT", "(0,0)", "true"},
      {"POINT", "(1,1)", "*", "POINT", "(0,1)", "(-1,1)"},
      {"POINT", "(1,1)", "/", "POINT", "(0,0)", "E5"},
      {"POINT", "(1e300,0)", "*", "POINT", "(1e300,0)", "E4"},
      {"POINT", "(0,0)", "<->", "POINT", "(3,4)", "5"},
      {"POINT", "NULL", "<->", "POINT", "(3,4)", "NULL"},
      // Boxes.
      {"BOX", "(2,1),(0,0)", "=", "BOX", "(1,2),(0,0)", "true"},
      {"BOX", "(2,1),(0,0)", "~=", "BOX", "(1,2),(0,0)", "false"},
      {"BOX", "(1,1),(0,0)", "#", "BOX", "(2,1),(1,0)", "(1,1),(1,0)"},
      {"BOX", "(1,1),(0,0)", "#", "BOX", "(2,1),(1.0000005,0)", "(1,1),(1.0000005,0)"},
      {"BOX", "(1,1),(0,0)", "#", "BOX", "(3,1),(2,0)", "NULL"},
      {"BOX", "(1,1),(0,0)", "<<", "BOX", "(2,1),(1.0000005,0)", "false"},
      {"BOX", "(1,1),(0,0)", "?#", "BOX", "(2,1),(1.0000005,0)", "true"},
      {"POINT", "(2,1)", "<@", "BOX", "(2,2),(0,0)", "true"},
      {"POINT", "(2.0000001,1)", "<@", "BOX", "(2,2),(0,0)", "false"},
      {"BOX", "(2,2),(0,0)", "@>", "POINT", "(0,0)", "true"},
      {"BOX", "(1,1),(0,0)", "*", "POINT", "(0,1)", "(0,1),(-1,0)"},
      {"BOX", "(1,1),(0,0)", "/", "POINT", "(0,0)", "E5"},
      {nullptr, "", "@@", "BOX", "(2,2),(0,0)", "(1,1)"},
      // Lines.
      {"LINE", "{1,-1,0}", "<->", "LINE", "{1,-1,1}", "0.7071067811865475"},
      {"LINE", "{1,-1,0}", "?||", "LINE", "{1,-1,1}", "true"},
      {"LINE", "{1,-1,0}", "#", "LINE", "{1,-1,1}", "NULL"},
      {"LINE", "{1,-1,0}", "=", "LINE", "{2,-2,0}", "true"},
      {"LINE", "{0,-1,3}", "?-|", "LINE", "{-1,0,2}", "true"},
      {"LINE", "{1,-1,0}", "?#", "LINE", "{1,1,-2}", "true"},
      {nullptr, "", "?|", "LINE", "{-1,0,2}", "true"},
      {nullptr, "", "?-", "LINE", "{0,-1,3}", "true"},
      {"POINT", "(0,2)", "<->", "LINE", "{1,-1,0}", "1.4142135623730951"},
      {"POINT", "(0,2)", "##", "LINE", "{1,-1,0}", "(1,1)"},
      // Segments.
      {"LSEG", "[(0,0),(2,2)]", "#", "LSEG", "[(0,2),(2,0)]", "(1,1)"},
      {"LSEG", "[(0,0),(1,1)]", "#", "LSEG", "[(1,1),(2,0)]", "(1,1)"},
      {"LSEG", "[(0,0),(1,0)]", "#", "LSEG", "[(0,1),(1,1)]", "NULL"},
      {"POINT", "(3,4)", "<->", "LSEG", "[(0,0),(1,0)]", "4.47213595499958"},
      {"POINT", "(3,4)", "##", "LSEG", "[(0,0),(1,0)]", "(1,0)"},
      {"LSEG", "[(0,0),(1,0)]", "<->", "POINT", "(0.5,2)", "2"},
      {"POINT", "(5,1)", "##", "BOX", "(2,2),(0,0)", "(2,1)"},
      {"POINT", "(1,1)", "##", "BOX", "(2,2),(0,0)", "(1,1)"},
      {"LSEG", "[(0,0),(1,1)]", "?||", "LSEG", "[(1,1),(0,0)]", "true"},
      {"LSEG", "[(0,0),(1,1)]", "<>", "LSEG", "[(1,1),(0,0)]", "true"},
      {"LSEG", "[(0,0),(1,1)]", "?-|", "LSEG", "[(0,0),(1,-1)]", "true"},
      {nullptr, "", "?|", "LSEG", "[(1,0),(1,5)]", "true"},
      {nullptr, "", "@-@", "LSEG", "[(0,0),(3,4)]", "5"},
      {"LSEG", "[(0,0),(1,0)]", "##", "LSEG", "[(2,1),(3,5)]", "(2,1)"},
      {"LSEG", "[(0,0),(1,0)]", "##", "LSEG", "[(0,1),(1,1)]", "NULL"},
      {"LINE", "{0,-1,1}", "##", "LSEG", "[(0,2),(5,4)]", "(0,2)"},
      {"LSEG", "[(0.5,0.5),(1,1)]", "?#", "BOX", "(2,2),(0,0)", "true"},
      {"LINE", "{0,-1,5}", "?#", "BOX", "(3,3),(2,2)", "false"},
      // Paths and polygons.
      {nullptr, "", "#", "PATH", "[(0,0),(1,1),(2,2)]", "3"},
      {nullptr, "", "@-@", "PATH", "((0,0),(3,4))", "10"},
      {"PATH", "[(0,0),(1,1)]", "+", "PATH", "[(2,2)]", "[(0,0),(1,1),(2,2)]"},
      {"PATH", "((0,0),(1,1))", "+", "PATH", "[(2,2)]", "NULL"},
      {"PATH", "((0,0),(1,0))", "*", "POINT", "(0,1)", "((0,0),(0,1))"},
      {"PATH", "[(0,0),(1,0)]", "/", "POINT", "(0,0)", "E5"},
      {"POINT", "(1,1)", "<@", "POLYGON", "((0,0),(0,2),(2,2),(2,0))", "true"},
      {"POINT", "(2,1)", "<@", "POLYGON", "((0,0),(0,2),(2,2),(2,0))", "true"},
      {"POINT", "(0,0)", "<@", "POLYGON", "((0,0),(0,2),(2,2),(2,0))", "true"},
      {"POINT", "(2.0000001,1)", "<@", "POLYGON", "((0,0),(0,2),(2,2),(2,0))", "true"},
      {"POINT", "(2.0000005,1)", "<@", "POLYGON", "((0,0),(0,2),(2,2),(2,0))", "false"},
      {"POINT", "(3,1)", "<@", "POLYGON", "((0,0),(0,2),(2,2),(2,0))", "false"},
      {"POINT", "(1,1)", "<@", "POLYGON", "((2,0),(2,2),(0,2),(0,0))", "true"},
      {"POLYGON", "((0,0),(0,3),(1,3),(1,1),(2,1),(2,3),(3,3),(3,0))", "@>", "POLYGON",
       "((0.5,2),(0.5,2.5),(2.5,2.5),(2.5,2))", "false"},
      {"POLYGON", "((0,0),(0,3),(1,3),(1,1),(2,1),(2,3),(3,3),(3,0))", "@>", "POLYGON",
       "((0.5,0.2),(0.5,0.5),(2.5,0.5),(2.5,0.2))", "true"},
      {"POLYGON", "((0,0),(1,0),(1,1))", "~=", "POLYGON", "((1,1),(0,0),(1,0))", "true"},
      {"POLYGON", "((0,0),(1,0),(1,1))", "~=", "POLYGON", "((0,0),(1,1),(1,0))", "true"},
      {"POLYGON", "((0,0),(1,0),(1,1))", "~=", "POLYGON", "((0,0),(1,1),(2,2))", "false"},
      {"POLYGON", "((0,0),(1,1))", "<<", "POLYGON", "((1.0000005,0),(2,1))", "true"},
      {"POLYGON", "((0,0),(0,4),(4,4),(4,0))", "&&", "POLYGON", "((1,1),(1,2),(2,2))", "true"},
      {"POLYGON", "((0,0),(0,1),(1,1),(1,0))", "<->", "POLYGON", "((3,0),(3,1),(4,1),(4,0))", "2"},
      {"POINT", "(1,0)", "<@", "PATH", "((0,0),(2,2),(2,0))", "true"},
      {"POINT", "(1,0)", "<@", "PATH", "[(2,0),(0,0),(2,2)]", "true"},
      {"POINT", "(1,1)", "<@", "PATH", "[(2,0),(0,0)]", "false"},
      {"POINT", "(0,0)", "<@", "PATH", "[(0,0)]", "false"},
      {"PATH", "[(0,0),(2,2)]", "?#", "PATH", "[(0,2),(2,0)]", "true"},
      // Only the closing segment of the closed path crosses.
      {"PATH", "[(0,0),(2,0),(2,2)]", "?#", "PATH", "[(0,1),(1.5,1)]", "false"},
      {"PATH", "((0,0),(2,0),(2,2))", "?#", "PATH", "[(0,1),(1.5,1)]", "true"},
      // The distance to a one-point open path is that to its point.
      {"POINT", "(3,4)", "<->", "PATH", "[(0,0)]", "5"},
      {"PATH", "[(0,0)]", "<->", "POINT", "(3,4)", "5"},
      {"POINT", "(5,5)", "<->", "PATH", "[(0,0),(1,0)]", "6.4031242374328485"},
      {"PATH", "[(0,0)]", "<->", "PATH", "[(1,1),(2,2)]", "NULL"},
      // Circles.
      {"CIRCLE", "<(0,0),2>", "@>", "CIRCLE", "<(1,0),1>", "true"},
      {"CIRCLE", "<(1,0),1>", "<@", "CIRCLE", "<(0,0),2>", "true"},
      {"CIRCLE", "<(0,0),1>", "<->", "CIRCLE", "<(5,0),1>", "3"},
      {"CIRCLE", "<(0,0),1>", "<<", "CIRCLE", "<(2.0000005,0),1>", "false"},
      {"CIRCLE", "<(0,0),1>", "&&", "CIRCLE", "<(2.0000005,0),1>", "true"},
      {"CIRCLE", "<(0,0),1>", "@>", "POINT", "(1.0000001,0)", "false"},
      {"CIRCLE", "<(0,0),1>", "<>", "CIRCLE", "<(9,9),1>", "false"},
      {"CIRCLE", "<(0,0),1>", "<=", "CIRCLE", "<(9,9),1>", "true"},
      {"CIRCLE", "<(1,0),1>", "*", "POINT", "(0,1)", "<(0,1),1>"},
      {"CIRCLE", "<(0,0),1>", "/", "POINT", "(0,0)", "E5"},
      {"POINT", "(0,0)", "<->", "CIRCLE", "<(5,0),1>", "4"},
      {"CIRCLE", "<(1,1),1>", "<->", "POLYGON", "((0,0),(0,2),(2,2),(2,0))", "0"},
  };
  // The left text is printed only for binary operators, so a failing prefix row shows just the
  // symbol and its operand.
  for (const Case &c : cases)
    EXPECT_EQ(op(c.lt, c.l, c.sym, c.rt, c.r), c.want) << (c.lt ? c.l : "") << " " << c.sym << " " << c.r;
}

TEST_F(Geometry, Functions) {
  // Rows worth knowing before changing a constructor: a vertical LINE is {-1,0,x} and a horizontal
  // one {0,-1,y}; an open PATH has no area and gives NULL, but making a POLYGON of it raises
  // E1374. For POLYGON(n, circle) the zero radius is checked before the point count, so n = 1 with
  // radius 0 gives E1375, not E1376. CIRCLE from a point and a number accepts a radius of -1,
  // which the text form refuses.
  struct Case {
    const char *name;
    std::vector<Arg> args;
    const char *want;
  } cases[] = {
      {"POINT", {{"CHAR", "(1,2)"}}, "(1,2)"},
      {"POINT", {{"DOUBLE", "1"}, {"DOUBLE", "2"}}, "(1,2)"},
      {"LINE", {{"POINT", "(1,1)"}, {"POINT", "(1,5)"}}, "{-1,0,1}"},
      {"LINE", {{"POINT", "(0,2)"}, {"POINT", "(5,2)"}}, "{0,-1,2}"},
      {"LINE", {{"POINT", "(1,1)"}, {"POINT", "(1.0000001,1.0000001)"}}, "E1373"},
      {"SLOPE", {{"POINT", "(0,0)"}, {"POINT", "(2,1)"}}, "0.5"},
      {"SLOPE", {{"POINT", "(1,1)"}, {"POINT", "(1,5)"}}, "Infinity"},
      {"BOX", {{"POINT", "(1,5)"}, {"POINT", "(3,2)"}}, "(3,5),(1,2)"},
      {"AREA", {{"PATH", "((0,0),(4,0),(4,3))"}}, "6"},
      {"AREA", {{"PATH", "[(0,0),(4,0),(4,3)]"}}, "NULL"},
      {"POLYGON", {{"PATH", "[(0,0),(1,1)]"}}, "E1374"},
      {"POLYGON", {{"BOX", "(2,1),(0,0)"}}, "((0,0),(0,1),(2,1),(2,0))"},
      {"PATH", {{"POLYGON", "((0,0),(1,1),(2,0))"}}, "((0,0),(1,1),(2,0))"},
      {"POINT", {{"POLYGON", "((0,0),(4,0),(4,4),(0,4))"}}, "(2,2)"},
      {"CIRCLE", {{"BOX", "(2,2),(0,0)"}}, "<(1,1),1.4142135623730951>"},
      {"BOX", {{"CIRCLE", "<(0,0),1>"}}, "(0.7071067811865475,0.7071067811865475),(-0.7071067811865475,-0.7071067811865475)"},
      {"POLYGON", {{"INTEGER", "1"}, {"CIRCLE", "<(0,0),1>"}}, "E1376"},
      {"POLYGON", {{"INTEGER", "4"}, {"CIRCLE", "<(0,0),0>"}}, "E1375"},
      {"POLYGON", {{"INTEGER", "1"}, {"CIRCLE", "<(0,0),0>"}}, "E1375"},
      {"POLYGON", {{"CIRCLE", "NULL"}}, "NULL"},
      {"DIAMETER", {{"CIRCLE", "<(0,0),1e308>"}}, "E4"},
      {"AREA", {{"CIRCLE", "<(0,0),1e-200>"}}, "E4"},
      {"CIRCLE", {{"POINT", "(0,0)"}, {"DOUBLE", "-1"}}, "<(0,0),-1>"},
      {"NPOINTS", {{"PATH", "[(0,0),(1,1),(2,2)]"}}, "3"},
      {"ISOPEN", {{"PATH", "[(0,0)]"}}, "true"},
      {"PCLOSE", {{"PATH", "[(0,0),(1,1)]"}}, "((0,0),(1,1))"},
  };
  // The message prints the first argument, so each row needs at least one.
  for (const Case &c : cases) EXPECT_EQ(fn(c.name, c.args), c.want) << c.name << " " << c.args[0].text;
  // POLYGON(c) is POLYGON(12, c), point for point.
  EXPECT_EQ(fn("POLYGON", {{"CIRCLE", "<(1,1),2>"}}), fn("POLYGON", {{"INTEGER", "12"}, {"CIRCLE", "<(1,1),2>"}}));
}

// The bounding-box shortcut of point-in-polygon never changes the answer of
// the crossing loop, nor its overflow error: points on every side of each
// polygon's box at distances around the shortcut's margin (4e-6), on
// edges and vertices, inside, far away and at extreme magnitudes.
TEST_F(Geometry, PolygonShortcutAgreesWithTheCrossingLoop) {
  // The shapes stress different things: a plain square, a concave U, a sliver 2e-7 wide that is
  // thinner than the tolerance, and a triangle near 1e15, where neighbouring doubles are 0.125
  // apart and the small offsets round away. The shapes at 1e300 and 1e308 push the arithmetic
  // towards overflow, and a plain triangle ends the list.
  const char *polys[] = {"((0,0),(0,2),(2,2),(2,0))", "((0,0),(0,3),(1,3),(1,1),(2,1),(2,3),(3,3),(3,0))",
                         "((0,0),(1e-7,5),(2e-7,0))", "((1e15,1e15),(1e15,2e15),(2e15,1e15))",
                         "((-1e300,-1e300),(-1e300,1e300),(1e300,1e300))", "((-1e308,0),(-1e308,1),(-1e307,1))",
                         "((0,0),(0,1),(1,1))"};
  // The values 4e-6 and 4.0001e-6 sit at and just past the margin on both sides, so a shortcut
  // with a margin that is too narrow or a wrong comparison shows up at its edge.
  const double offs[] = {-1, -5e-6, -4.0001e-6, -4e-6, -3e-6, -1e-6, 0, 1e-6, 3e-6, 4e-6, 4.0001e-6, 5e-6, 1, 1e6};
  int checked = 0;
  for (const char *text : polys) {
    const POLYGON *g = geo_parse_poly(text);
    const BOX &b = g->boundbox;
    // The low edge, the high edge and the middle of the box, then two extremes far outside it. The
    // loops below pair each x with each y, so corners, edge points and the far diagonals all
    // occur.
    std::vector<double> xs = {b.low.x, b.high.x, (b.low.x + b.high.x) / 2, 1e308, -1e308};
    std::vector<double> ys = {b.low.y, b.high.y, (b.low.y + b.high.y) / 2, 1e308, -1e308};
    for (double o : offs) {
      xs.push_back(b.low.x + o);
      xs.push_back(b.high.x + o);
      ys.push_back(b.low.y + o);
      ys.push_back(b.high.y + o);
    }
    for (double x : xs)
      for (double y : ys) {
        const Point p{x, y};
        // Both start as false, so when both calls raise, the comparison of answers below still
        // holds and only the error numbers decide.
        bool want = false, got = false;
        // The full crossing loop is the reference. It returns a number rather than a truth value,
        // and any nonzero result counts as contained.
        const int want_err = raised([&] { want = point_inside(p, g->npts, g->p) != 0; });
        const int got_err = raised([&] { got = poly_holds_point(g, p); });
        // The errors are compared before the answers, because an answer means something only if
        // its call did not raise. Either assertion ends the test at the first difference, naming
        // the polygon and the point.
        ASSERT_EQ(got_err, want_err) << text << " (" << x << "," << y << ")";
        ASSERT_EQ(got, want) << text << " (" << x << "," << y << ")";
        ++checked;
      }
  }
  // Guards against loops that quietly run over too little. Each axis has 5 + 2 * 14 = 33 values,
  // so seven polygons give 7 * 33 * 33 = 7623 points.
  EXPECT_GT(checked, 4000);
}

// The offset shortcut of point-in-circle never changes the answer of the
// distance test, nor its errors: points on and around each axis at the
// radius (one ulp and 1e-12 either side), on the diagonal, at the center,
// far away, at extreme magnitudes and NaN, for circles of radius zero,
// small, huge and infinite.
TEST_F(Geometry, CircleShortcutAgreesWithTheDistance) {
  const double nan = std::nan("");
  // The third circle has radius zero, so only its center is inside. At 1e15 a radius of 2e-9 is
  // far below the spacing of doubles, so the small offsets vanish when added to the center. The
  // circle at 1e308 can overflow in the distance, and the NaN radius has to contain nothing.
  const CIRCLE circles[] = {{{0, 0}, 1},       {{5000, 5000}, 3},   {{-2.5, 7}, 0},
                            {{1e15, -1e15}, 2e-9}, {{0, 0}, 1e300},   {{1e308, 0}, 1e308},
                            {{0, 0}, __builtin_huge_val()},           {{1, 1}, nan}};
  int checked = 0;
  for (const CIRCLE &c : circles) {
    const double rr = c.radius;
    // The target 2 * rr + 1 lies above rr even when rr is 0, so nextafter steps outward there too;
    // the target 0 steps inward. Dividing by the root of two puts the point (dx, dx) on the
    // circle's diagonal, up to rounding.
    std::vector<double> offs = {0, rr, -rr, std::nextafter(rr, 0), std::nextafter(rr, 2 * rr + 1), rr + 1e-12,
                                rr - 1e-12, rr / std::sqrt(2.0), 1, -1, 1e6, 1e300, -1e300, 1e308, -1e308, nan};
    for (double dx : offs)
      for (double dy : offs) {
        const Point p{c.center.x + dx, c.center.y + dy};
        bool want = false, got = false;
        // The reference is the plain definition: the distance to the center is at most the radius.
        // With a NaN on either side the comparison is false, and the shortcut has to agree.
        const int want_err = raised([&] { want = point_dt(c.center, p) <= c.radius; });
        const int got_err = raised([&] { got = circle_holds_point(c, p); });
        ASSERT_EQ(got_err, want_err) << circle_text(c) << " " << point_text(p);
        ASSERT_EQ(got, want) << circle_text(c) << " " << point_text(p);
        ++checked;
      }
  }
  // Eight circles with 16 offsets per axis. The exact count has to be updated whenever a circle or
  // an offset is added.
  EXPECT_EQ(checked, 8 * 16 * 16);
}

TEST_F(Geometry, RegistryIndexKinds) {
  // The kind belongs to the symbol together with its ordered operand types, not to the symbol
  // alone: <^ has 4 on points but 0 on boxes, and POINT <@ POLYGON has 5 while the mirrored
  // POLYGON @> POINT has 0.
  struct Case {
    const char *sym, *lt, *rt;
    int kind;
  } cases[] = {
      {"<<", "POINT", "POINT", 1}, {">>", "BOX", "BOX", 2},   {"|>>", "CIRCLE", "CIRCLE", 3},
      {"<^", "POINT", "POINT", 4}, {"<^", "BOX", "BOX", 0},   {"<@", "POINT", "BOX", 5},
      {"&&", "BOX", "BOX", 6},     {"#", "BOX", "BOX", 5},    {"?#", "LSEG", "LSEG", 6},
      {"<@", "POINT", "POLYGON", 5}, {"@>", "POLYGON", "POINT", 0}, {"&&", "POLYGON", "POLYGON", 6},
      {"<->", "POINT", "POINT", 0},
  };
  for (const Case &c : cases) {
    Operator *o = find_op(c.sym, c.lt, c.rt);
    // Has to stop the test here, since the next line reads through the pointer.
    ASSERT_NE(o, nullptr) << c.lt << c.sym << c.rt;
    EXPECT_EQ(o->geo_kind, c.kind) << c.lt << c.sym << c.rt;
  }
  // POINT has no =, BOX no <>, LSEG no =.
  EXPECT_EQ(find_op("=", "POINT", "POINT"), nullptr);
  // BOX does have =, so the absence of <> shows that the lookup does not derive one from the
  // other.
  EXPECT_EQ(find_op("<>", "BOX", "BOX"), nullptr);
  EXPECT_EQ(find_op("=", "LSEG", "LSEG"), nullptr);
}

// ---- slots ----------------------------------------------------------------------------

TEST_F(Geometry, DescriptorsAndClientOutput) {
  // The sizes follow from the coordinates: 16 bytes for two doubles, 24 for three and 32 for four.
  // PATH and POLYGON vary in length, so their 16 bytes are the cell's descriptor while the points
  // live in large-object storage, hence the BLOB base type. LINE is the one type without a compare
  // slot.
  struct Case {
    const char *name;
    int32_t id, size;
    bool large, cmp;
  } cases[] = {{"POINT", TID_POINT, 16, false, true},  {"LSEG", TID_LSEG, 32, false, true},
               {"LINE", TID_LINE, 24, false, false},  {"BOX", TID_BOX, 32, false, true},
               {"PATH", TID_PATH, 16, true, true},    {"POLYGON", TID_POLYGON, 16, true, true},
               {"CIRCLE", TID_CIRCLE, 24, false, true}};
  for (const Case &c : cases) {
    TType *t = get_type(c.id);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_STREQ(t->name, c.name);
    EXPECT_EQ(t->fixed_size, c.size);
    EXPECT_EQ(t->is_large != 0, c.large);
    EXPECT_EQ(t->base_type_id, c.large ? TID_BLOB : 0);
    EXPECT_EQ(t->compare != nullptr, c.cmp) << c.name;
    // The array type of an element type is found by adding a fixed base to the element's id.
    TType *a = get_type(TID_ARR_BASE + c.id);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->base_type_id, TID_ARRAY);
    EXPECT_EQ(std::string(a->name), std::string(c.name) + "[]");
    // An empty import field is NULL, for the type and its array alike.
    for (TType *x : {t, a}) {
      // The cell starts with a real value on purpose: a zeroed cell would already read as null and
      // pass even if import did nothing.
      ZPVar r = cell_of({"POINT", "(9,9)"});
      x->import("", -1, 0, 0, &r);
      EXPECT_TRUE(var_is_null(&r)) << x->name;
      var_free(&r);
    }
  }
  TestConn conn;
  ZPVar p = cell_of({"POINT", "(1,2)"}), n{};
  get_type(TID_POINT)->output(&p, &conn.dbc);
  // On the wire the text follows a four-byte big-endian length, here 5 for "(1,2)". A null value,
  // checked below, is a length of zero with nothing after it.
  EXPECT_EQ(conn.out, be32(5) + "(1,2)");
  // The connection's buffer collects all output, so it is emptied before each check that compares
  // the whole of it.
  conn.out.clear();
  get_type(TID_POINT)->output(&n, &conn.dbc);
  EXPECT_EQ(conn.out, std::string(4, '\0'));
  conn.out.clear();
  ZPVar pa = cell_of({"PATH", "[(0,0),(1,1)]"});
  get_type(TID_PATH)->output(&pa, &conn.dbc);
  // Only the presence of the text is checked, not the framing that the BLOB output puts around it.
  EXPECT_NE(conn.out.find("[(0,0),(1,1)]"), std::string::npos) << "the text through the BLOB output";
  var_free(&p);
  var_free(&pa);
}

TEST_F(Geometry, OutSlotCastsAndLiterals) {
  ZPVar b = cell_of({"BOX", "(1.123456789,2),(0,0)"}), r{};
  // The out slot drops the parentheses and shortens 1.123456789 to 1.1234568, so its text does not
  // read back to the same box. The cast below keeps every digit.
  get_type(TID_BOX)->out(&b, -1, &r);
  EXPECT_EQ(std::string(var_data(&r), r.len), "1.1234568,2,0,0");
  cast_box_to_varchar(&b, 0, &r);
  EXPECT_EQ(std::string(var_data(&r), r.len), "(1.123456789,2),(0,0)");
  {
    // The flag is global and decides whether a text cut short raises or only leaves a notice. It
    // is saved and put back so that later tests see the setting they started with.
    const bool saved = str_trunc_warning;
    str_trunc_warning = false;
    EXPECT_EQ(raised([&] { cast_box_to_varchar(&b, 5, &r); }), 963);
    str_trunc_warning = true;
    // With the flag set the same call succeeds: it keeps the first five bytes, "(1.12", and
    // reports 963 through the thread's error fields at notice level.
    EXPECT_EQ(raised([&] { cast_box_to_varchar(&b, 5, &r); }), 0);
    EXPECT_EQ(std::string(var_data(&r), r.len), "(1.12");
    EXPECT_EQ(curr_thd()->err_no, 963);
    EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
    str_trunc_warning = saved;
    // Clears the notice provoked above, so that the rest of this test starts without an error
    // number.
    curr_thd()->err_no = 0;
  }
  // The literal of an open two-point PATH: a length word, then the record.
  const int32_t head[5] = {48, 2, 0, 0, 0};  // length word, count, closed, reserved
  const double xy[4] = {0, 0, 1, 1};
  std::string stored(reinterpret_cast<const char *>(head), sizeof head);
  stored.append(reinterpret_cast<const char *>(xy), sizeof xy);
  XString text;
  const char *cur = stored.data();
  // The cursor has to move past the length word and the record, 4 + 48 = 52 bytes, so that a
  // caller can go on to the next value. The length comes from that word; the 7 passed as the last
  // argument has no effect on it.
  get_type(TID_PATH)->modify(&text, &cur, 7);
  EXPECT_STREQ(text.tostr(), "'[(0,0),(1,1)]'");
  EXPECT_EQ(cur, stored.data() + 52);
  XString t2;
  const char *pc = var_data(&b);
  // A fixed-size type has no length word: the cursor points straight at the 32 bytes of the box.
  get_type(TID_BOX)->modify(&t2, &pc, 32);
  EXPECT_STREQ(t2.tostr(), "'(1.123456789,2),(0,0)'");
  var_free(&b);
  var_free(&r);
}

// Records from outside (client parameters, stored images, restore data)
// are checked before use; a restored value owns its bytes.
TEST_F(Geometry, RecordsFromOutside) {
  // Mirrors the PATH record field by field, four 32-bit words and then the coordinates, 48 bytes
  // for two points, so that its bytes can be handed over as a record.
  struct Rec {
    int32_t n, closed, r0, r1;
    double xy[4];
  };
  const Rec good{2, 0, 0, 0, {0, 0, 1, 1}};
  struct Case {
    // The length is given apart from the record so that the two can disagree: 40 bytes cannot hold
    // the two points the count promises. The other refused rows have a count of zero, a closed
    // flag that is neither 0 nor 1, a negative count, and a count of 0x7fffffff, whose size at 16
    // bytes per point no longer fits 32 bits.
    Rec rec;
    int len;
    int want;
  } cases[] = {
      {good, 48, 0},
      {Rec{0, 0, 0, 0, {}}, 16, 71},
      {good, 40, 71},
      {Rec{2, 2, 0, 0, {0, 0, 1, 1}}, 48, 71},
      {Rec{-5, 0, 0, 0, {}}, 48, 71},
      {Rec{0x7fffffff, 0, 0, 0, {}}, 48, 71},
  };
  for (const Case &c : cases) {
    std::string bytes(reinterpret_cast<const char *>(&c.rec), static_cast<size_t>(c.len));
    ZPVar v{};
    // The same bytes go through two entrances: restore takes the record with its length as an
    // argument, and modify below reads the length from the word in front. Both have to refuse the
    // same records with the same number.
    EXPECT_EQ(raised([&] { get_type(TID_PATH)->restore(bytes.data(), &v, c.len, nullptr); }), c.want) << c.rec.n;
    std::string lit(4, '\0');
    std::memcpy(lit.data(), &c.len, 4);
    lit += bytes;
    XString text;
    const char *cur = lit.data();
    EXPECT_EQ(raised([&] { get_type(TID_PATH)->modify(&text, &cur, 0); }), c.want) << c.rec.n;
    if (c.want == 0) {
      // If the restored value still pointed into this buffer, it would now show the fill bytes;
      // printing the original path proves that it holds a copy.
      bytes.assign(bytes.size(), '\x7f');  // the caller's buffer is reused
      EXPECT_EQ(show(get_type(TID_PATH), &v), "[(0,0),(1,1)]");
    }
    var_free(&v);
  }
  // A POLYGON record's length is 40 + 16 per point.
  ZPVar g = cell_of({"POLYGON", "((0,0),(1,1))"}), back{};
  int64_t n = 0;
  const char *p = geo_lob_bytes(&g, &n);
  // Two points: 40 + 2 * 16 = 72. One byte less, tried next, has to be refused, and the exact
  // length accepted.
  EXPECT_EQ(n, 72);
  EXPECT_EQ(raised([&] { get_type(TID_POLYGON)->restore(p, &back, 71, nullptr); }), 71);
  EXPECT_EQ(raised([&] { get_type(TID_POLYGON)->restore(p, &back, 72, nullptr); }), 0);
  EXPECT_EQ(show(get_type(TID_POLYGON), &back), "((0,0),(1,1))");
  // Freed only after the last use of the pointer that geo_lob_bytes returned for it.
  var_free(&g);
  var_free(&back);
}

// The compare slots order by the coordinates (NaN last, −0 equal to 0) and
// the hash agrees with their equality.
TEST_F(Geometry, OrderAndHash) {
  // The order is exact where ~= is tolerant: (0,0) sorts before (0.0000001,0). PATH compares the
  // number of points before the coordinates, so [(5,5)] comes before [(0,0),(1,1)], and with equal
  // points the open path comes before the closed one. A POLYGON listed from another corner is a
  // different value here, although ~= treats the two as the same.
  struct Case {
    const char *type, *a, *b;
    int want;
  } cases[] = {
      {"POINT", "(1,2)", "(1,3)", -1},           {"POINT", "(2,0)", "(1,9)", 1},
      {"POINT", "(NaN,0)", "(1e308,0)", 1},      {"POINT", "(NaN,0)", "(NaN,0)", 0},
      {"POINT", "(-0,0)", "(0,0)", 0},           {"POINT", "(0,0)", "(0.0000001,0)", -1},
      {"BOX", "(2,2),(0,0)", "(2,2),(0,1)", -1}, {"CIRCLE", "<(0,0),1>", "<(0,0),2>", -1},
      {"LSEG", "[(0,0),(1,1)]", "[(1,1),(0,0)]", -1},
      {"PATH", "[(5,5)]", "[(0,0),(1,1)]", -1},  {"PATH", "[(0,0),(1,1)]", "((0,0),(1,1))", -1},
      {"PATH", "[(0,0),(1,2)]", "[(0,0),(1,1)]", 1},
      {"POLYGON", "((0,0),(1,1))", "((0,0),(1,1))", 0},
      {"POLYGON", "((1,1),(0,0))", "((0,0),(1,1))", 1},
  };
  for (const Case &c : cases) {
    TType *t = get_type(c.type);
    ZPVar a = cell_of({c.type, c.a}), b = cell_of({c.type, c.b});
    // PATH and POLYGON cells hold descriptors; the slot is given their bytes.
    int got = t->compare(var_data(&a), static_cast<int>(a.len), var_data(&b), static_cast<int>(b.len));
    // Only the sign of the slot's result is relied on, so it is reduced to -1, 0 or 1 before the
    // comparison.
    got = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(got, c.want) << c.type << " " << c.a << " " << c.b;
    std::string ka, kb;
    ASSERT_TRUE(geo_hash_canon(t->type_id, &a, &ka));
    ASSERT_TRUE(geo_hash_canon(t->type_id, &b, &kb));
    // Checked in both directions: values that compare equal must give the same key, or a hash
    // lookup would miss them, as with -0 and 0, whose raw bytes differ. Values that compare
    // unequal must give different keys.
    EXPECT_EQ(ka == kb, c.want == 0) << c.type << " " << c.a << " " << c.b;
    var_free(&a);
    var_free(&b);
  }
  // A record handed to the slot directly (array items) orders the same.
  ZPVar a = cell_of({"PATH", "[(5,5)]"}), b = cell_of({"PATH", "[(0,0),(1,1)]"});
  // geo_lob_bytes yields the record itself, so the slot has to tell a full record from the
  // descriptor it was given in the loop above.
  int64_t na = 0, nb = 0;
  const char *ra = geo_lob_bytes(&a, &na), *rb = geo_lob_bytes(&b, &nb);
  EXPECT_LT(get_type(TID_PATH)->compare(ra, static_cast<int>(na), rb, static_cast<int>(nb)), 0);
  // A null pointer with length zero stands for the missing value and has to be recognised before
  // any bytes are read.
  EXPECT_GT(get_type(TID_PATH)->compare(nullptr, 0, rb, static_cast<int>(nb)), 0) << "a missing value orders last";
  var_free(&a);
  var_free(&b);
}

// Arrays of geometric items read back equal: BOX items keep every digit and
// PATH items print as paths.
TEST_F(Geometry, ArrayTexts) {
  // Items are quoted because their own commas would otherwise split them, and an unquoted NULL is
  // a missing item. Each item goes through its type's parsing: box corners come back sorted,
  // blanks disappear, and one malformed point fails the whole array with E71.
  struct Case {
    const char *type, *text, *want;
  } cases[] = {
      {"BOX[]", "{\"(1.123456789,2),(0,0)\",\"(3,1),(1,3)\"}", "{\"(1.123456789,2),(0,0)\",\"(3,3),(1,1)\"}"},
      {"POINT[]", "{\"(1,2)\",NULL,\" ( 3 , 4 ) \"}", "{\"(1,2)\",NULL,\"(3,4)\"}"},
      {"PATH[]", "{\"[(0,0),(1,1)]\",\"(1,2)\"}", "{\"[(0,0),(1,1)]\",\"((1,2))\"}"},
      {"POLYGON[]", "{\"((0,0),(1,1))\"}", "{\"((0,0),(1,1))\"}"},
      {"CIRCLE[]", "{\"<(1,2),3>\"}", "{\"<(1,2),3>\"}"},
      {"LINE[]", "{\"{1,-1,0}\"}", "{\"{1,-1,0}\"}"},
      {"POINT[]", "{\"(1,2\"}", "E71"},
  };
  for (const Case &c : cases) {
    TType *t = get_type(c.type);
    ASSERT_NE(t, nullptr) << c.type;
    std::string got;
    const int e = raised([&] {
      ZPVar src{}, arr{}, s{};
      SetData(&src, c.text, static_cast<int>(std::strlen(c.text)));
      // Two casts in a row, from text to array and back to text, so that a digit lost in either
      // direction shows in the final string.
      convert_data(&src, TID_CHAR, &arr, t->type_id, -1);
      convert_data(&arr, t->type_id, &s, TID_CHAR, 0);
      got.assign(var_data(&s), s.len);
      var_free(&src);
      var_free(&arr);
      var_free(&s);
    });
    // If a cast raised, the text was never assigned and the error number is compared instead.
    EXPECT_EQ(e ? "E" + std::to_string(e) : got, c.want) << c.type << " " << c.text;
  }
}

}  // namespace geometry_test
}  // namespace
