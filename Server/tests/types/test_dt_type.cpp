// The descriptors of DATE, TIME, DATETIME and DATETIME WITH TIME ZONE and of
// their arrays, the value cells, and the order of the four types: descriptor
// compares, comparison operators, BETWEEN and MIN/MAX, checked on the
// registries built as boot builds them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_cmp.h"
#include "types/datetime/dt_output.h"
#include "types/datetime/dt_type.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace dt_type_test {

ZPVar date_cell(int32_t d) {
  ZPVar v{};
  date_set(&v, d);
  return v;
}
ZPVar time_cell(int32_t ms) {
  ZPVar v{};
  time_set(&v, ms);
  return v;
}
ZPVar dt_cell(int64_t us) {
  ZPVar v{};
  dt_set(&v, us);
  return v;
}
// The setter stores a zoned value behind a pointer in a buffer the cell owns, so a test that makes
// such a cell releases it with var_free. Cells of the other three types are held inline.
ZPVar dtz_cell(int64_t instant, int16_t zone) {
  ZPVar v{};
  dtz_set(&v, instant, zone);
  return v;
}

// Truth of a BOOLEAN result, -1 for NULL.
int truth(const ZPVar &r) { return var_is_null(&r) ? -1 : var_data(&r)[0]; }

// Runs a two-operand handler and reduces its result to 1, 0 or -1 for NULL. The result cell starts
// zeroed and so counts as NULL until the handler marks it. The operands are not freed here, so the
// caller still has to release zoned ones.
int call(SysFuncFn fn, ZPVar a, ZPVar b) {
  ZPVar args[2] = {a, b};
  SysFuncArgs s{2, nullptr, args};
  ZPVar r{};
  fn(&s, &r);
  return truth(r);
}

// The same for three operands. The order matters: the tested value comes first, then the low
// bound, then the high bound, as the BETWEEN handlers read them.
int call3(SysFuncFn fn, ZPVar x, ZPVar lo, ZPVar hi) {
  ZPVar args[3] = {x, lo, hi};
  SysFuncArgs s{3, nullptr, args};
  ZPVar r{};
  fn(&s, &r);
  return truth(r);
}

// 2020-01-01 10:00:00 +08:00 and 2020-01-01 02:00:00 +00:00: one instant
// (Python: datetime(2020,1,1,2,tzinfo=timezone.utc).timestamp() * 10**6).
constexpr int64_t kInstant = 1577844000000000LL;

// Fixture that fills the process-wide registries once for the whole suite. Its tests only look
// records up, so they can run in whatever order gtest picks.
class DtType : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    // Whatever the registry builders print is captured so that BootResolvesEveryRecord can demand
    // silence. gtest allows one stdout capture at a time, so this one has to end before a test
    // starts its own.
    testing::internal::CaptureStdout();
    init_dtype_tab();
    // The type table is built before the converters, operators, methods and aggregates. The
    // finished operator records hold pointers to its descriptors, as the ltype and rtype checks
    // below show.
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    console_ = testing::internal::GetCapturedStdout();
  }
  // Static because SetUpTestSuite is static and gtest makes a new fixture object for each test. A
  // plain member would lose the captured text.
  static std::string console_;
};
std::string DtType::console_;

// ---- descriptors and cells -------------------------------------------------------------------

TEST_F(DtType, DescriptorsOfTheFourTypesAndTheirArrays) {
  // One row per scalar type. The global column holds the address of the SysType pointer and is
  // dereferenced only in the loop, so the check reads the value boot stored there.
  const struct {
    int id;
    const char *name;
    int size;
    TType *const *global;
    TypeCompareFn cmp;
    TypeOutputFn output;
    TypeConvFn out;
    TypeImportFn import;
    TypeModifyFn modify;
    TypeRestoreFn restore;
  } scalars[] = {
      {10, "DATE", 4, &SysTypeDate, date_cmp, date_output, date_out, date_import, date_modify, date_restore},
      {11, "TIME", 4, &SysTypeTime, time_cmp, time_output, time_out, time_import, time_modify, time_restore},
      {13, "DATETIME", 8, &SysTypeDt, datetime_cmp, datetime_output, dt_out, datetime_import, datetime_modify,
       datetime_restore},
      {14, "DATETIME WITH TIME ZONE", 10, &SysTypeDtz, datetimez_cmp, datetimez_output, dtz_out, datetimez_import,
       datetimez_modify, datetimez_restore},
  };
  for (const auto &s : scalars) {
    TType *t = get_type(s.id);
    // Fatal, unlike the checks after it, because they dereference t.
    ASSERT_NE(t, nullptr) << s.name;
    // Three ways lead to a type: its id, its global pointer and its name. They must reach the same
    // descriptor object, since other checks here compare types by address.
    EXPECT_EQ(t, *s.global) << s.name;
    EXPECT_EQ(get_sys_type(s.name), t) << s.name;
    EXPECT_STREQ(t->name, s.name);
    EXPECT_EQ(t->fixed_size, s.size) << s.name;
    EXPECT_EQ(t->base_type_id, 0) << s.name;
    EXPECT_EQ(t->is_large, 0) << s.name;
    EXPECT_EQ(t->compare, s.cmp) << s.name;
    EXPECT_EQ(t->output, s.output) << s.name;
    EXPECT_NE(t->in, nullptr) << s.name;
    EXPECT_EQ(t->out, s.out) << s.name;
    EXPECT_EQ(t->import, s.import) << s.name;
    EXPECT_EQ(t->modify, s.modify) << s.name;
    EXPECT_EQ(t->restore, s.restore) << s.name;
  }
  // Arrays have descriptors of their own. Subtracting TID_ARR_BASE from an array's id gives the id
  // of its element type, so 10013 leads back to 13, DATETIME.
  const struct {
    int id;
    const char *name;
    TType *const *global;
    TypeImportFn import;
    TypeRestoreFn restore;
    TypeConvFn from_text;
  } arrays[] = {
      {10010, "DATE[]", &SysTypeDateArr, date_import_arr, date_restore_arr, cast_str_to_date_array},
      {10011, "TIME[]", &SysTypeTimeArr, time_import_arr, time_restore_arr, cast_str_to_time_array},
      {10013, "DATETIME[]", &SysTypeDtArr, datetime_import_arr, datetime_restore_arr, cast_str_to_datet_array},
      {10014, "DATETIME WITH TIME ZONE[]", &SysTypeDtzArr, datetimez_import_arr, datetimez_restore_arr,
       cast_str_to_datetz_array},
  };
  for (const auto &a : arrays) {
    TType *t = get_type(a.id);
    ASSERT_NE(t, nullptr) << a.name;
    EXPECT_EQ(t, *a.global) << a.name;
    EXPECT_STREQ(t->name, a.name);
    EXPECT_EQ(t->base_type_id, TID_ARRAY) << a.name;
    EXPECT_EQ(t->fixed_size, 16) << a.name;
    EXPECT_EQ(t->is_large, 1) << a.name;
    EXPECT_EQ(t->compare, array_compare) << a.name;
    EXPECT_EQ(t->output, array_output) << a.name;
    EXPECT_EQ(t->modify, modify_array) << a.name;
    // The array descriptor carries the in and out converters of its element type. The conversion
    // of a whole array text is a separate function, checked through cast_from_text below.
    EXPECT_EQ(t->in, get_type(a.id - TID_ARR_BASE)->in) << a.name;
    EXPECT_EQ(t->out, get_type(a.id - TID_ARR_BASE)->out) << a.name;
    EXPECT_EQ(t->import, a.import) << a.name;
    EXPECT_EQ(t->restore, a.restore) << a.name;
    // The cast is not checked at run time. It holds only because these ids belong to array
    // descriptors, which are TArrType objects with a delimiter and a text cast beyond the common
    // fields.
    const TArrType *arr = static_cast<const TArrType *>(t);
    EXPECT_EQ(arr->delimiter, ',') << a.name;
    EXPECT_EQ(arr->cast_from_text, a.from_text) << a.name;
  }
}

TEST_F(DtType, CellsHoldThreeTypesInlineAndTheZonedOneByPointer) {
  ZPVar d = date_cell(-1), t = time_cell(TIME_MAX_MS), x = dt_cell(DT_MIN);
  // Masking both flags tests two things at once: VAR_NOTNULL is set and VAR_BYPTR is clear.
  for (const ZPVar *v : {&d, &t, &x}) EXPECT_EQ(v->flags & (VAR_BYPTR | VAR_NOTNULL), VAR_NOTNULL);
  EXPECT_EQ(d.len, 4u);
  EXPECT_EQ(t.len, 4u);
  EXPECT_EQ(x.len, 8u);
  EXPECT_EQ(date_val(&d), -1);
  EXPECT_EQ(dt_val(&x), DT_MIN);

  // A cell whose owned buffer is too small for 11 bytes gets a larger one.
  ZPVar z{};
  // The undersized buffer comes from the current memory context, because dtz_set has to replace it
  // and var_free has to release the replacement.
  z.buf = static_cast<char *>(mc_alloc(curr_mem(), 4));
  z.cap = 4;
  dtz_set(&z, DT_MAX, -720);
  // An 8-byte instant and a 2-byte zone make 10 bytes. A zero byte follows at index 10 and is not
  // counted in len, which is why the capacity must reach 11.
  EXPECT_EQ(z.len, 10u);
  EXPECT_TRUE(z.flags & VAR_BYPTR);
  EXPECT_FALSE(var_is_null(&z));
  EXPECT_GE(z.cap, 11u);
  // The value must point into the new buffer. A pointer kept from before the growth would refer to
  // the old 4-byte one.
  EXPECT_EQ(z.val.ptr, z.buf);
  EXPECT_EQ(z.buf[10], 0);
  EXPECT_EQ(dtz_val(&z).instant, DT_MAX);
  EXPECT_EQ(dtz_val(&z).zone, -720);
  var_free(&z);
}

// ---- registry --------------------------------------------------------------------------------

TEST_F(DtType, BootResolvesEveryRecord) {
  // The first check singles out messages that contain "operator:" and shows the text on failure.
  // The second rejects output of every other kind as well.
  EXPECT_EQ(console_.find("operator:"), std::string::npos) << console_;
  EXPECT_EQ(console_, "");

  // The position in ops is the key that joins a family to the sym, comm and neg arrays below, so
  // all of them must keep the same order.
  const struct {
    TType *type;
    Operator *ops[6];  // = <> < <= > >=
  } fams[] = {
      {SysTypeDate, {&op_date_e_date, &op_date_ne_date, &op_date_l_date, &op_date_le_date, &op_date_g_date,
                     &op_date_ge_date}},
      {SysTypeTime, {&op_time_e_time, &op_time_ne_time, &op_time_l_time, &op_time_le_time, &op_time_g_time,
                     &op_time_ge_time}},
      {SysTypeDt, {&op_dt_e_dt, &op_dt_ne_dt, &op_dt_l_dt, &op_dt_le_dt, &op_dt_g_dt, &op_dt_ge_dt}},
      {SysTypeDtz, {&op_dtz_e_dtz, &op_dtz_ne_dtz, &op_dtz_l_dtz, &op_dtz_le_dtz, &op_dtz_g_dtz,
                    &op_dtz_ge_dtz}},
  };
  // For each symbol: its commutator and negator, as indexes into the family.
  const char *sym[6] = {"=", "<>", "<", "<=", ">", ">="};
  // Commuting swaps the operands and negating inverts the truth. For "<" at index 2, a < b is b >
  // a, so comm[2] is 4, and its negation is >=, so neg[2] is 5. "=" and "<>" are their own
  // commutators.
  const int comm[6] = {0, 1, 4, 5, 2, 3}, neg[6] = {1, 0, 5, 4, 3, 2};
  TType *boolean = get_type(TID_BOOL);
  for (const auto &f : fams) {
    for (int i = 0; i < 6; ++i) {
      Operator *o = get_operator(sym[i], f.type, f.type);
      // Compares addresses: the lookup must return the static record itself. The commutator and
      // negator links are compared the same way.
      ASSERT_EQ(o, f.ops[i]) << f.type->name << " " << sym[i];
      EXPECT_EQ(o->ltype, f.type);
      EXPECT_EQ(o->rtype, f.type);
      EXPECT_EQ(o->ret_type, boolean);
      EXPECT_EQ(o->commutator, f.ops[comm[i]]) << f.type->name << " " << sym[i];
      EXPECT_EQ(o->negator, f.ops[neg[i]]) << f.type->name << " " << sym[i];
    }
    TType *args[3] = {f.type, f.type, f.type};
    for (const char *b : {"BETWEEN00", "BETWEEN01", "BETWEEN10", "BETWEEN11"}) {
      Method *m = get_method(b, args, 3, true);
      ASSERT_NE(m, nullptr) << b << " " << f.type->name;
      // A method names its return type as text, where an operator points to a descriptor, so only
      // the first letter of the type name is checked here.
      EXPECT_EQ(m->ret_type[0], 'B');
    }
  }
  TType *zoned[3] = {SysTypeDtz, SysTypeDtz, SysTypeDtz};
  EXPECT_EQ(get_method("BETWEEN01", zoned, 3, true)->func, dtz_between01);
  const struct {
    TType *type;
    Aggre *min, *max;
    int size;
  } aggs[] = {{SysTypeDate, &agg_min_date, &agg_max_date, 5},
              {SysTypeTime, &agg_min_time, &agg_max_time, 5},
              {SysTypeDt, &agg_min_datetime, &agg_max_datetime, 9},
              {SysTypeDtz, &agg_min_datetimez, &agg_max_datetimez, 11}};
  for (const auto &a : aggs) {
    EXPECT_EQ(get_aggregate("MIN", a.type), a.min) << a.type->name;
    EXPECT_EQ(get_aggregate("MAX", a.type), a.max) << a.type->name;
    // Each state is one byte larger than the value it keeps: 4 + 1, 8 + 1 and 10 + 1.
    EXPECT_EQ(a.min->state_size, a.size);
    EXPECT_EQ(a.min->to_value, nullptr);
  }
}

// ---- order -------------------------------------------------------------------------------------

TEST_F(DtType, DescriptorComparesAndTheirNullOrder) {
  const int32_t d1 = -1, d2 = 11016;
  const int64_t t1 = -1, t2 = 1;
  const char *a4 = reinterpret_cast<const char *>(&d1), *b4 = reinterpret_cast<const char *>(&d2);
  const char *a8 = reinterpret_cast<const char *>(&t1), *b8 = reinterpret_cast<const char *>(&t2);
  // Descriptor compares take raw value bytes and a length, not cells, so the test hands them
  // pointers to plain integers. The value -1 has its top bits set and would sort above 11016 if it
  // were compared unsigned.
  for (TypeCompareFn f : {date_cmp, time_cmp}) {
    EXPECT_EQ(f(a4, 4, b4, 4), -1);
    EXPECT_EQ(f(b4, 4, a4, 4), 1);
    EXPECT_EQ(f(a4, 4, a4, 4), 0);
  }
  EXPECT_EQ(datetime_cmp(a8, 8, b8, 8), -1);
  EXPECT_EQ(datetime_cmp(b8, 8, a8, 8), 1);
  // NULL sorts last for DATE, TIME and DATETIME ...
  for (TypeCompareFn f : {date_cmp, time_cmp, datetime_cmp}) {
    // A null pointer stands for NULL and decides the order by itself, so the 8-byte value can
    // serve the 4-byte types here too.
    EXPECT_EQ(f(nullptr, 0, a8, 8), 1);
    EXPECT_EQ(f(a8, 8, nullptr, 0), -1);
    EXPECT_EQ(f(nullptr, 0, nullptr, 0), 0);
  }
  // ... and first for DATETIME WITH TIME ZONE, which compares the instant only.
  ZPVar east = dtz_cell(kInstant, 480), utc = dtz_cell(kInstant, 0), later = dtz_cell(kInstant + 1, -600);
  EXPECT_EQ(datetimez_cmp(var_data(&east), 10, var_data(&utc), 10), 0);
  EXPECT_EQ(datetimez_cmp(var_data(&utc), 10, var_data(&later), 10), -1);
  // The zones are chosen to mislead: later is one microsecond after east, yet its local time is
  // 16:00 on the day before, against 10:00. A compare of local times would give the opposite sign.
  EXPECT_EQ(datetimez_cmp(var_data(&later), 10, var_data(&east), 10), 1);
  EXPECT_EQ(datetimez_cmp(nullptr, 0, var_data(&east), 10), -1);
  EXPECT_EQ(datetimez_cmp(var_data(&east), 10, nullptr, 0), 1);
  EXPECT_EQ(datetimez_cmp(nullptr, 0, nullptr, 0), 0);
  var_free(&east);
  var_free(&utc);
  var_free(&later);
}

// Drives the six comparison handlers of each type through one truth table, with operands in
// ascending, equal and descending order and with NULL on either side.
TEST_F(DtType, ComparisonOperatorsOfEveryType) {
  // {handler, operands below, equal, above}: the truth for a < b, a = b, a > b.
  const struct {
    SysFuncFn fn;
    int lt, eq, gt;
  } rels[][6] = {
      {{date_e_cmp, 0, 1, 0}, {date_ne_cmp, 1, 0, 1}, {date_l_cmp, 1, 0, 0},
       {date_le_cmp, 1, 1, 0}, {date_g_cmp, 0, 0, 1}, {date_ge_cmp, 0, 1, 1}},
      {{time_e_cmp, 0, 1, 0}, {time_ne_cmp, 1, 0, 1}, {time_l_cmp, 1, 0, 0},
       {time_le_cmp, 1, 1, 0}, {time_g_cmp, 0, 0, 1}, {time_ge_cmp, 0, 1, 1}},
      {{datetime_e_cmp, 0, 1, 0}, {datetime_ne_cmp, 1, 0, 1}, {datetime_l_cmp, 1, 0, 0},
       {datetime_le_cmp, 1, 1, 0}, {datetime_g_cmp, 0, 0, 1}, {datetime_ge_cmp, 0, 1, 1}},
      {{datetimez_e_cmp, 0, 1, 0}, {datetimez_ne_cmp, 1, 0, 1}, {datetimez_l_cmp, 1, 0, 0},
       {datetimez_le_cmp, 1, 1, 0}, {datetimez_g_cmp, 0, 0, 1}, {datetimez_ge_cmp, 0, 1, 1}},
  };
  // Values straddling zero and the sign bit of the low bytes.
  ZPVar lo[4] = {date_cell(-25509), time_cell(0), dt_cell(-1), dtz_cell(kInstant, 480)};
  // The pairs catch narrow or unsigned compares: -1 is the largest value when read unsigned, and 1
  // << 32 has a low half of zero. The zoned value is one microsecond later but 20 hours earlier in
  // local time.
  ZPVar hi[4] = {date_cell(11016), time_cell(86399999), dt_cell(1LL << 32), dtz_cell(kInstant + 1, -720)};
  // The zoned entry has the instant of lo but another zone, so "=" must hold although the stored
  // bytes differ.
  ZPVar same[4] = {date_cell(-25509), time_cell(0), dt_cell(-1), dtz_cell(kInstant, 0)};
  for (int t = 0; t < 4; ++t)
    for (const auto &r : rels[t]) {
      EXPECT_EQ(call(r.fn, lo[t], hi[t]), r.lt) << t;
      EXPECT_EQ(call(r.fn, lo[t], same[t]), r.eq) << t;
      EXPECT_EQ(call(r.fn, hi[t], lo[t]), r.gt) << t;
      // NULL on either side gives NULL for every operator, "<>" included, never false.
      EXPECT_EQ(call(r.fn, ZPVar{}, hi[t]), -1) << t;
      EXPECT_EQ(call(r.fn, lo[t], ZPVar{}), -1) << t;
    }
  // The result cell is a BOOLEAN held inline.
  ZPVar args[2] = {lo[0], lo[0]};
  SysFuncArgs s{2, nullptr, args};
  ZPVar r{};
  // Called directly because call() reduces the cell to its truth, and here the length and flags
  // matter.
  date_e_cmp(&s, &r);
  EXPECT_EQ(r.len, 1u);
  EXPECT_EQ(r.flags & (VAR_BYPTR | VAR_NOTNULL), VAR_NOTNULL);
  EXPECT_EQ(r.val.i8, 1);
  for (ZPVar &v : lo) var_free(&v);
  for (ZPVar &v : hi) var_free(&v);
  for (ZPVar &v : same) var_free(&v);
}

// The first digit stands for the low bound and the second for the high one, 1 meaning included.
// BETWEEN01 over 10 and 20 therefore refuses 10 and accepts 20.
TEST_F(DtType, BetweenIncludesTheBoundsItsDigitsName) {
  ZPVar lo = date_cell(10), hi = date_cell(20), mid = date_cell(15);
  const struct {
    SysFuncFn fn;
    int at_low, at_high, inside;
  } cases[] = {{date_between00, 0, 0, 1}, {date_between01, 0, 1, 1}, {date_between10, 1, 0, 1},
               {date_between11, 1, 1, 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(call3(c.fn, lo, lo, hi), c.at_low);
    EXPECT_EQ(call3(c.fn, hi, lo, hi), c.at_high);
    EXPECT_EQ(call3(c.fn, mid, lo, hi), c.inside);
    EXPECT_EQ(call3(c.fn, date_cell(9), lo, hi), 0);
    EXPECT_EQ(call3(c.fn, ZPVar{}, lo, hi), -1);
    EXPECT_EQ(call3(c.fn, mid, lo, ZPVar{}), -1);
  }
  // With both bounds included, a range of a single value still contains that value.
  EXPECT_EQ(call3(time_between11, time_cell(5), time_cell(5), time_cell(5)), 1);
  EXPECT_EQ(call3(dt_between00, dt_cell(0), dt_cell(-1), dt_cell(1)), 1);
  // The zones play no part: x equals the low bound's instant.
  ZPVar x = dtz_cell(kInstant, 480), l = dtz_cell(kInstant, 0), h = dtz_cell(kInstant + 10, 60);
  EXPECT_EQ(call3(dtz_between01, x, l, h), 0);
  // Compared by local time, x would lie 8 hours after the low bound and past the high bound, which
  // is only 1 hour ahead, and this would be 0.
  EXPECT_EQ(call3(dtz_between10, x, l, h), 1);
  var_free(&x);
  var_free(&l);
  var_free(&h);
}

// Aggregates run on a state the caller provides: ini, one step per row, perhaps merges with other
// states, then result. Equal instants with different zones reveal which input was kept.
TEST_F(DtType, MinMaxKeepTheFirstOfEqualValues) {
  // 16 bytes cover the largest state, the 11 bytes of the zoned type.
  alignas(8) char st[16], other[16];
  // MIN over 10:00 +08:00 then 02:00 +00:00 (one instant) keeps +08:00.
  ZPVar east = dtz_cell(kInstant, 480), utc = dtz_cell(kInstant, 0), earlier = dtz_cell(kInstant - 1, -60);
  ZPVar r{};
  datetimez_min_ini(st);
  datetimez_min(st, &east);
  datetimez_min(st, &utc);
  ZPVar null_in{};
  // A NULL input is skipped and leaves the value gathered so far in place.
  datetimez_min(st, &null_in);
  datetimez_min_final(st);
  datetimez_min_result(st, &r);
  ASSERT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.len, 10u);
  EXPECT_TRUE(r.flags & VAR_BYPTR);
  EXPECT_EQ(dtz_val(&r).instant, kInstant);
  EXPECT_EQ(dtz_val(&r).zone, 480);
  // MAX likewise keeps the first of equal instants.
  datetimez_max_ini(st);
  // The inputs come in the opposite order from MIN, so the surviving zone is 0 and shows that the
  // first value stays, not one particular zone.
  datetimez_max(st, &utc);
  datetimez_max(st, &east);
  datetimez_max(st, &earlier);
  datetimez_max_result(st, &r);
  EXPECT_EQ(dtz_val(&r).zone, 0);

  // Merging: an empty state changes nothing, an empty target takes the
  // other's value and zone, a strictly smaller other wins.
  datetimez_min_ini(st);
  datetimez_min(st, &utc);
  datetimez_min_ini(other);
  datetimez_min_merge(st, other);
  datetimez_min_result(st, &r);
  EXPECT_EQ(dtz_val(&r).zone, 0);
  datetimez_min(other, &east);
  // Reading the result above did not use up st, so merging can go on from the same state.
  datetimez_min_merge(st, other);  // equal instant: stays
  datetimez_min_result(st, &r);
  EXPECT_EQ(dtz_val(&r).zone, 0);
  // Starting st afresh makes it the empty target. It must adopt other's zone 480 along with the
  // instant.
  datetimez_min_ini(st);
  datetimez_min_merge(st, other);
  datetimez_min_result(st, &r);
  EXPECT_EQ(dtz_val(&r).zone, 480);
  datetimez_min_ini(other);
  datetimez_min(other, &earlier);
  datetimez_min_merge(st, other);
  datetimez_min_result(st, &r);
  EXPECT_EQ(dtz_val(&r).instant, kInstant - 1);
  EXPECT_EQ(dtz_val(&r).zone, -60);

  // Only NULL inputs give NULL.
  date_min_ini(st);
  // The state has been reset and sees only a NULL, so the result must also turn r, which still
  // holds a zoned value, into NULL.
  date_min(st, &null_in);
  date_min_result(st, &r);
  EXPECT_TRUE(var_is_null(&r));

  // The plain types: signed order, inline results of their width.
  const int32_t days[] = {5, -3, 7, -3};
  // The two buffers now serve different aggregates, st for MIN and other for MAX, fed from the
  // same loop.
  date_min_ini(st);
  date_max_ini(other);
  for (int32_t d : days) {
    ZPVar v = date_cell(d);
    date_min(st, &v);
    date_max(other, &v);
  }
  date_min_result(st, &r);
  EXPECT_EQ(r.len, 4u);
  EXPECT_EQ(date_val(&r), -3);
  date_max_result(other, &r);
  EXPECT_EQ(date_val(&r), 7);
  time_max_ini(st);
  ZPVar t1 = time_cell(1000), t2 = time_cell(86399999);
  time_max(st, &t2);
  time_max(st, &t1);
  time_max_result(st, &r);
  EXPECT_EQ(time_val(&r), 86399999);
  datetime_min_ini(st);
  datetime_max_ini(other);
  // The low 32 bits of all three values are zero. A compare of only that half would find them
  // equal and MIN would keep the first, 1 << 40.
  for (int64_t us : {1LL << 40, -(1LL << 40), 0LL}) {
    ZPVar v = dt_cell(us);
    datetime_min(st, &v);
    datetime_max(other, &v);
  }
  // Here other was filled by MAX, so the merge relies on both aggregates laying out their state
  // alike. Its 1 << 40 is not smaller, so st keeps its value, and other must stay unchanged for
  // the result read below.
  datetime_min_merge(st, other);
  datetime_min_result(st, &r);
  EXPECT_EQ(r.len, 8u);
  // r held zoned values by pointer earlier, so writing an inline result has to clear VAR_BYPTR.
  EXPECT_FALSE(r.flags & VAR_BYPTR);
  EXPECT_EQ(dt_val(&r), -(1LL << 40));
  datetime_max_result(other, &r);
  EXPECT_EQ(dt_val(&r), 1LL << 40);
  var_free(&r);
  var_free(&east);
  var_free(&utc);
  var_free(&earlier);
}

// This compare takes a DATE and a microsecond value in either order and tells them apart by length
// alone: 4 bytes are days, 8 or 10 are microseconds.
TEST_F(DtType, DateMeetsDatetimeAtItsMidnight) {
  // DATE 2020-01-02 (18263) and DATETIME 2020-01-02 00:00:00.
  const int32_t day = 18263;
  // The LL suffix makes the product 64-bit: 18263 days are 1577923200000000 microseconds. The
  // value before is the last microsecond of 2020-01-01.
  const int64_t midnight = 18263LL * 86400000000LL, before = midnight - 1;
  const void *d = &day, *m = &midnight, *b = &before;
  EXPECT_EQ(w_date_cmp_datetime_op(d, 4, m, 8), 0);
  EXPECT_EQ(w_date_cmp_datetime_op(m, 8, d, 4), 0);
  EXPECT_EQ(w_date_cmp_datetime_op(b, 8, d, 4), -1);
  // Only 8 bytes stand behind b although the length says 10, so the call depends on the compare
  // reading the instant and never the zone.
  EXPECT_EQ(w_date_cmp_datetime_op(d, 4, b, 10), 1);  // the instant of a zoned value
  // NULL sorts last here, even though the function also takes zoned values, whose own descriptor
  // compare puts NULL first.
  EXPECT_EQ(w_date_cmp_datetime_op(nullptr, 0, d, 4), 1);
  EXPECT_EQ(w_date_cmp_datetime_op(d, 4, nullptr, 0), -1);
  EXPECT_EQ(w_date_cmp_datetime_op(nullptr, 0, nullptr, 0), 0);
  // The extreme days do not overflow as microseconds.
  const int32_t first = DATE_MIN, last = DATE_MAX;
  EXPECT_EQ(w_date_cmp_datetime_op(&first, 4, &DT_MIN, 8), 0);
  // DATE_MAX counts as the midnight that starts its day, and DT_MAX lies later than that.
  EXPECT_EQ(w_date_cmp_datetime_op(&last, 4, &DT_MAX, 8), -1);
  // A day count no DATE holds orders beyond every microsecond count.
  const int32_t huge = INT32_MAX, tiny = INT32_MIN;
  const int64_t top = INT64_MAX, bottom = INT64_MIN + 1;
  // INT32_MAX days would be about 1.9e20 microseconds, far above the int64 limit of about 9.2e18.
  // A wrapped product could land anywhere in the order.
  EXPECT_EQ(w_date_cmp_datetime_op(&huge, 4, &DT_MAX, 8), 1);
  EXPECT_EQ(w_date_cmp_datetime_op(&tiny, 4, &bottom, 8), -1);
  // The out-of-range day count behaves as if held at the int64 limit, so it equals INT64_MAX
  // itself and exceeds only smaller values.
  EXPECT_EQ(w_date_cmp_datetime_op(&huge, 4, &top, 8), 0);
}

}  // namespace dt_type_test
