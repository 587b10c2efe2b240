// Cast decisions: explicit casts by the matrix, implicit conversions and
// their costs, run-time conversion of values and the common type of several
// expressions.
#include "types/cast.h"

#include "frame/error.h"
#include "types/cast_funcs.h"
#include "types/type_errors.h"
#include "types/type_table.h"

// Direct lookup by source and target id: the row for a pair sits at from * 100 + to, so source 3
// and target 7 use slot 307. The slots point into the built-in convertor list and stay null until
// init_converts_map runs; before that the lookups find no row. The second table has the same shape
// but holds conversions to an array, keyed by the element id of the target.
const Convertor *convertor_tab[CONVERTOR_SLOTS];
const Convertor *convertor_tab_arr[CONVERTOR_SLOTS];

namespace {

// This range check guards the indexing of both matrices and of the score table, so an id from
// outside must pass it before it is used as a subscript.
inline bool builtin_id(int32_t id) { return id >= 1 && id <= TID_MAX_SCALAR; }

// The matrix row of a pair of built-in ids, or null.
inline const Convertor *row_of(const Convertor *const *tab, int32_t from, int32_t to) {
  // Array ids start above 10000 and would index far past the table, so both ids are checked before
  // the slot is computed.
  if (!builtin_id(from) || !builtin_id(to)) return nullptr;
  return tab[from * 100 + to];
}

// These range tests rely on the ids of each family being contiguous; an id placed between the two
// ends joins the family and gets its conversion costs.
inline bool is_interval(int32_t id) { return id >= TID_Y && id <= TID_S; }
inline bool is_ds_interval(int32_t id) { return id >= TID_D && id <= TID_S; }
inline bool is_geo(int32_t id) { return id >= TID_POINT && id <= TID_CIRCLE; }

// Zero and negative numbers are real costs, so "no implicit conversion" needs a value well outside
// the range that imp_cost returns.
constexpr int NO_IMP = 1000;

// The cost of an implicit conversion between two different built-in types.
int imp_cost(int32_t f, int32_t t) {
  // A lower cost is a better match, and callers turn it into a score of 25 - cost: I4 to I8 costs
  // 1 and scores 24, CHAR to I8 costs -6 and scores 31. Costs are directional: I4 to R4 is 1 but
  // R4 to I4 is 7. A target not listed breaks out to NO_IMP at the end.
  switch (f) {
    case TID_BOOL:
      switch (t) {
        case TID_I1: return 1; case TID_I2: return 2; case TID_I4: return 3;
        case TID_I8: return 4; case TID_NUM: return 5; case TID_CHAR: return 9;
      }
      break;
    case TID_I1:
      switch (t) {
        case TID_BOOL: return 0; case TID_I2: return 1; case TID_I4: return 2; case TID_I8: return 3;
        case TID_NUM: return 4; case TID_R4: return 5; case TID_R8: return 6; case TID_CHAR: return 10;
      }
      break;
    case TID_I2:
      switch (t) {
        case TID_BOOL: return 0; case TID_I1: return 5; case TID_I4: return 1; case TID_I8: return 2;
        case TID_NUM: return 3; case TID_R4: return 4; case TID_R8: return 5; case TID_CHAR: return 10;
      }
      break;
    case TID_I4:
      switch (t) {
        case TID_BOOL: return 0; case TID_I1: return 6; case TID_I2: return 5; case TID_I8: return 1;
        case TID_NUM: return 2; case TID_R4: return 1; case TID_R8: return 4; case TID_CHAR: return 10;
      }
      break;
    case TID_I8:
      switch (t) {
        case TID_BOOL: return 0; case TID_I1: return 7; case TID_I2: return 6; case TID_I4: return 5;
        case TID_NUM: return 0; case TID_R4: return 2; case TID_R8: return 1; case TID_CHAR: return 10;
      }
      break;
    case TID_NUM:
      switch (t) {
        case TID_BOOL: return 9; case TID_I1: return 8; case TID_I2: return 7; case TID_I4: return 6;
        case TID_I8: return 5; case TID_R4: return 3; case TID_R8: return 2; case TID_CHAR: return 10;
      }
      break;
    case TID_R4:
      switch (t) {
        case TID_I1: return 9; case TID_I2: return 8; case TID_I4: return 7; case TID_I8: return 6;
        case TID_NUM: return 1; case TID_R8: return 0; case TID_CHAR: return 10;
      }
      break;
    case TID_R8:
      switch (t) {
        case TID_I1: return 10; case TID_I2: return 9; case TID_I4: return 8; case TID_I8: return 7;
        case TID_NUM: return 1; case TID_R4: return 5; case TID_CHAR: return 10;
      }
      break;
    case TID_DATE:
      if (t == TID_DT) return 0;
      if (t == TID_CHAR) return 10;
      break;
    case TID_TIME:
      if (t == TID_H2S) return 0;
      if (t == TID_CHAR) return 10;
      break;
    case TID_TZ:
    case TID_DTZ:
      if (t == TID_CHAR) return 10;
      break;
    case TID_DT:
      if (t == TID_DATE) return 1;
      if (t == TID_TIME) return 2;
      if (t == TID_CHAR) return 10;
      break;
    case TID_Y:
      if (t == TID_Y2M || t == TID_MON) return 0;
      break;
    case TID_Y2M:
      if (t == TID_Y) return 1;
      if (t == TID_MON) return 2;
      break;
    case TID_MON:
      if (t == TID_Y) return 1;
      if (t == TID_Y2M) return 0;
      break;
    case TID_D:
      if (is_ds_interval(t)) return 0;
      break;
    case TID_D2H:
      if (t == TID_H) return 2;
      break;
    case TID_H:
      if (t == TID_D2H) return 0;
      break;
    case TID_D2M:
      if (t == TID_H2M) return 0;
      if (t == TID_MI) return 2;
      break;
    case TID_H2M:
      if (t == TID_D2M) return 1;
      if (t == TID_MI) return 2;
      break;
    case TID_MI:
      if (t == TID_D2M || t == TID_H2M) return 0;
      break;
    case TID_D2S:
      if (t == TID_H2S) return 1;
      if (t == TID_M2S) return 0;
      if (t == TID_S) return 2;
      break;
    case TID_H2S:
      if (t == TID_D2S || t == TID_M2S) return 0;
      if (t == TID_S) return 1;
      break;
    case TID_M2S:
      if (t == TID_D2S) return 1;
      if (t == TID_H2S) return 2;
      if (t == TID_S) return 3;
      break;
    case TID_S:
      if (t == TID_D2S || t == TID_H2S || t == TID_M2S) return 0;
      break;
    case TID_CHAR:
      switch (t) {
        case TID_BOOL: return -2; case TID_I1: return -3; case TID_I2: return -4;
        case TID_I4: return -5; case TID_I8: return -6; case TID_NUM: return -7;
        case TID_R4: return -8; case TID_R8: return -9; case TID_DT: return 1;
        case TID_DATE: return 2; case TID_TIME: return 3; case TID_TZ: case TID_DTZ: return 4;
        case TID_CLOB: return -22;
        case TID_GUID: case TID_BIN: case TID_ROWID: case TID_JSON: case TID_XML: case TID_ARRAY:
          return 0;
      }
      // Reached only for targets the switch above did not return for, so the interval and geometry
      // families share one cost each without listing their ids.
      if (is_interval(t)) return 3;
      if (is_geo(t)) return 0;
      break;
    case TID_CLOB:
      switch (t) {
        case TID_CHAR: case TID_BIN: return 3; case TID_JSON: case TID_XML: return 4;
      }
      break;
    case TID_BIN:
      switch (t) {
        case TID_BOOL: return 31; case TID_I2: return 29; case TID_I4: return 28; case TID_I8: return 27;
        case TID_R4: return 25; case TID_R8: return 24; case TID_DATE: return 23; case TID_DT: return 20;
        case TID_DTZ: return 19; case TID_BIT: case TID_VARBIT: return 5; case TID_GUID: return 4;
        case TID_CHAR: return 3; case TID_CLOB: return 1; case TID_BLOB: return -1;
      }
      break;
    case TID_BLOB:
      if (t == TID_BIN) return 3;
      break;
    case TID_GUID:
    case TID_ROWID:
      if (t == TID_CHAR) return 0;
      break;
    case TID_JSON:
      switch (t) {
        case TID_BOOL: case TID_I8: case TID_NUM: case TID_CHAR: case TID_CLOB: return 0;
      }
      break;
    case TID_XML:
      if (t == TID_CHAR || t == TID_CLOB) return 0;
      break;
    case TID_BIT:
      if (t == TID_BIN) return 5;
      if (t == TID_VARBIT) return 0;
      break;
    case TID_VARBIT:
      if (t == TID_BIN) return 5;
      if (t == TID_BIT) return 0;
      break;
  }
  return NO_IMP;
}

// An id as a descriptor: bit 15 cleared on small ids; arrays, REFCUR and
// user-defined types by their own rules.
inline TType *resolve(int32_t id) { return get_type(id); }

// Both halves of a modifier word are sign-extended, so -1 reads as -1 in either half. A word of
// 0x000A0002 gives 10 from the high half and 2 from the low half.
inline int lo16(int32_t w) { return static_cast<int16_t>(w & 0xffff); }
inline int hi16(int32_t w) { return static_cast<int16_t>(static_cast<uint32_t>(w) >> 16); }

}  // namespace

namespace {
// get_conver_core's answer for every pair of built-in scalar ids, filled by
// init_converts_map from the matrix it builds: the resolvers of functions
// and operators ask it for each candidate.
int16_t imp_score_tab[TID_MAX_SCALAR + 1][TID_MAX_SCALAR + 1];
}  // namespace

// Clearing first lets this run again without keeping old rows. The order matters: the score loop
// at the end calls imp_conver_cost, which reads convertor_tab, so the matrix must be complete by
// then.
void init_converts_map() {
  for (auto &p : convertor_tab) p = nullptr;
  for (auto &p : convertor_tab_arr) p = nullptr;
  // The loop variable has to be a reference, since the address stored is that of the list's own
  // row; a copy would leave a dangling pointer. If a pair is listed twice, the later row wins.
  for (const Convertor &c : bldin_convertors)
    if (builtin_id(c.from_type) && builtin_id(c.to_type)) convertor_tab[c.from_type * 100 + c.to_type] = &c;
  for (const Convertor &c : bldin_convertors_arr)
    if (builtin_id(c.from_type) && builtin_id(c.to_type))
      convertor_tab_arr[c.from_type * 100 + c.to_type] = &c;
  for (int32_t f = 1; f <= TID_MAX_SCALAR; ++f)
    for (int32_t t = 1; t <= TID_MAX_SCALAR; ++t) {
      int cost;
      // Zero means no implicit conversion, and a conversion of cost 0 scores 25. Row and column 0
      // are never filled because ids start at 1.
      imp_score_tab[f][t] = static_cast<int16_t>(imp_conver_cost(f, t, cost) ? 25 - cost : 0);
    }
}

bool can_convert(TypeID from, int, TypeID to, int) {
  // The matrix is asked first, then the array rules, and descriptors are looked up only when
  // neither settles the pair. The two modifiers are ignored, so the answer depends on the types
  // alone.
  if (row_of(convertor_tab, from, to)) return true;
  if (tid_is_array(to)) {
    // The remainder by 10000 turns an array id into its element id (10007 becomes 7) and leaves a
    // scalar id as it is, so this one lookup serves scalar and array sources alike.
    if (row_of(convertor_tab_arr, from % 10000, to % 10000)) return true;
    if (tid_is_array(from) && row_of(convertor_tab, from % 10000, to % 10000)) return true;
    // A generic ARRAY value's record names its element type; whether its
    // elements convert is known when it is converted.
    if (from == TID_ARRAY) return true;
  } else if (tid_is_array(from) && to == TID_CHAR) {
    // The element type is not examined, because convert_data sends any typed array to text through
    // a single routine.
    return true;
  }
  if (from == TID_NULL || from == to) return true;
  TType *f = resolve(from);
  TType *t = resolve(to);
  if (!t && tid_is_array(to)) t = resolve((to % 10000) & ~0x8000);
  if (!f || !t) return false;
  // A type defined on top of another converts to its base. The opposite direction is not granted
  // here and needs a rule above.
  if (f->base_type_id == t->type_id) return true;
  if (f->is_large && t->type_id == TID_BLOB) return true;
  return from == TID_DT && to == TID_DTZ;
}

bool can_convert(TType *from, TType *to) {
  // Comparing pointers first means two null descriptors count as convertible, while a single null
  // does not.
  if (from == to) return true;
  if (!from || !to) return false;
  if (from->type_id == to->type_id || to->type_id == from->base_type_id || from->type_id == TID_NULL)
    return true;
  if (from->is_large && to->type_id == TID_BLOB) return true;
  return can_convert(from->type_id, -1, to->type_id, -1);
}

bool imp_conver_cost(TypeID f, TypeID t, int &cost) {
  // The cost is also 0 when the function returns false, so callers must test the return value
  // before using it.
  cost = 0;
  if (tid_is_array(f)) f %= 10000;
  // Must come before the built-in check, which array ids fail. Text to any array is therefore
  // implicit at cost 0, as is an array of text, whose id was just reduced to its element.
  if (f == TID_CHAR && (t == TID_ARRAY || tid_is_array(t))) return true;
  if (!builtin_id(f) || !builtin_id(t)) return false;
  if (f == t || f == TID_NULL) return true;
  // A cost alone is not enough: the pair also needs a matrix row, since that row holds the
  // function that does the work. NULL as a target is accepted only from NULL, which the line above
  // has already handled.
  if (t == TID_NULL || !convertor_tab[f * 100 + t]) return false;
  int c = imp_cost(f, t);
  if (c == NO_IMP) return false;
  cost = c;
  return true;
}

namespace {
bool can_convert_imp(TType *from, TType *to, int &cost) {
  cost = 0;
  if (from == to) return true;
  if (!from || !to) return false;
  return imp_conver_cost(from->type_id, to->type_id, cost);
}
}  // namespace

int get_conver_core(TType *from, TType *to) {
  // Pairs of distinct built-in types are answered from the precomputed table, which requires
  // init_converts_map to have run. Null pointers, identical descriptors, arrays and ids out of
  // range take the slower path below and get a score on the same scale.
  if (from != nullptr && to != nullptr && from != to && builtin_id(from->type_id) && builtin_id(to->type_id))
    return imp_score_tab[from->type_id][to->type_id];
  int cost;
  return can_convert_imp(from, to, cost) ? 25 - cost : 0;
}

bool convert_data(ZPVar *src, TypeID from, ZPVar *result, TypeID to, int to_modifier) {
  // A matrix row takes precedence over the later rules. A false return at the end means no rule
  // matched and nothing was written to result.
  if (const Convertor *c = row_of(convertor_tab, from, to)) {
    c->func(src, to_modifier, result);
    return true;
  }
  if (tid_is_array(to)) {
    // A generic ARRAY value (an array operation's result) names its element
    // type in its record: converted as a typed array is.
    if (tid_is_array(from) || from == TID_ARRAY) return convert_ele_data(src, from, result, to, to_modifier);
    // Only non-array sources get this far. The scalar-to-array row is preferred; failing that, the
    // value is converted as if the target were the element type itself.
    const Convertor *c = row_of(convertor_tab_arr, from % 10000, to % 10000);
    if (!c) c = row_of(convertor_tab, from % 10000, to % 10000);
    if (c) {
      c->func(src, to_modifier, result);
      return true;
    }
  }
  if (tid_is_array(from) && to == TID_CHAR) {
    cast_any_array_to_str(src, to_modifier, result);
    return true;
  }
  // With no convertor found, a value already of the target type, or of the target array's element
  // type, is passed on unchanged.
  if (from == to || from == to % 10000) {
    var_move(result, src);
    return true;
  }
  if (from > 79 || to > 79) return false;
  TType *f = resolve(from), *t = resolve(to);
  if (f && t && f->base_type_id == t->type_id) {
    var_move(result, src);
    return true;
  }
  return false;
}

bool convert_temp_data(ZPVar *src, TypeID from, ZPVar *result, TypeID to, int to_modifier) {
  const Convertor *c = row_of(convertor_tab, from, to);
  // The test is on the function rather than on type ids, so each matrix row that uses bin2lob gets
  // the shortcut. Borrowing is tried only if adopting is refused, and if both refuse, the ordinary
  // conversion runs.
  if (c != nullptr && c->func == bin2lob && (bin2lob_adopt(src, result) || bin2lob_borrow(src, result))) return true;
  return convert_data(src, from, result, to, to_modifier);
}

bool convert_ele_data(ZPVar *src, TypeID from, ZPVar *result, TypeID to, int to_modifier) {
  // Equal typed array ids imply equal element types, so the value can be copied whole instead of
  // element by element.
  if (from == to && tid_is_array(from)) {
    var_copy(result, src);
    return true;
  }
  return convert_array_elems(src, from, result, to, to_modifier);
}

TType *get_common_type(TType *a, TType *b) {
  // A null stands for "no type yet" and yields the other side.
  if (!a) return b;
  if (!b) return a;
  int32_t ai = a->type_id, bi = b->type_id;
  if (ai == bi) return a;
  if (bi == a->base_type_id) return b;
  if (ai == b->base_type_id) return a;
  // The non-zero test is needed because types without a base would otherwise match each other on
  // 0.
  if (a->base_type_id && a->base_type_id == b->base_type_id) return resolve(a->base_type_id);
  if (ai == TID_NULL) return b;
  if (bi == TID_NULL) return a;
  // Text gives way to the other type, except that integers widen to I8: CHAR with I2 gives I8,
  // CHAR with DATE gives DATE.
  if (ai == TID_CHAR || bi == TID_CHAR) {
    TType *other = ai == TID_CHAR ? b : a;
    int32_t oi = other->type_id;
    if (oi >= TID_I1 && oi <= TID_I8) return sys_dtypes[TID_I8];
    return other;
  }
  if (ai == TID_BOOL && bi < 10) return a;
  if (bi == TID_BOOL && ai < 10) return b;
  if ((ai == TID_BIT && bi == TID_VARBIT) || (ai == TID_VARBIT && bi == TID_BIT))
    return ai == TID_VARBIT ? a : b;
  // Otherwise the type with the higher id wins, provided the lower one has an explicit cast to it,
  // so the numeric order of the ids is part of the rule. Null means there is no common type.
  TType *lo = ai < bi ? a : b, *hi = ai < bi ? b : a;
  return can_convert(lo, hi) ? hi : nullptr;
}

TType *get_common_type(TType *const *types, int n) {
  if (n <= 0) return nullptr;
  TType *r = types[0];
  for (int i = 1; i < n; ++i) {
    r = get_common_type(r, types[i]);
    if (!r) return nullptr;
  }
  // The fold compares neighbours only, and its result can move away from a type seen earlier, so
  // every input is checked again against the final type.
  for (int i = 0; i < n; ++i)
    if (types[i] != r && !can_convert(types[i], r)) return nullptr;
  return r;
}

TType *get_common_array_type(TType *const *types, int n) {
  if (n <= 0) return nullptr;
  if (n == 1) return types[0];
  TType *a = types[0], *b = types[1];
  if (!a || !b) return get_common_type(types, n);
  int32_t ai = a->type_id, bi = b->type_id;
  if (!tid_is_array(bi)) return get_common_type(types, n);
  // These tests run in priority order: 10007 on either side is settled before the 10003 to 10006
  // range is looked at, so 10003 paired with 10007 gives 10007. From here on only the first two
  // entries decide.
  if (bi == 10007) return b;
  if (ai == 10007) return a;
  if (bi >= 10003 && bi <= 10006) return sys_arr_dtypes[TID_I4];
  if (!(ai >= 10003 && ai <= 10007) && (bi == 10030 || bi == 10067)) return sys_arr_dtypes[TID_CHAR];
  return a;
}

TType *get_common_type_for_if_ifnull(TType *a, TType *b) {
  // Both descriptors must be non-null. Unlike get_common_type, this always settles on a type: I4
  // with DATE gives CHAR, I1 with I2 gives I8, and NUM with R4 gives R8.
  int32_t ai = a->type_id, bi = b->type_id;
  if (ai == bi) return a;
  if (ai == TID_NULL) return b;
  if (bi == TID_NULL) return a;
  auto numeric = [](int32_t id) { return id >= TID_I1 && id <= TID_R8; };
  if (!numeric(ai) || !numeric(bi)) return sys_dtypes[TID_CHAR];
  if (ai <= TID_I8 && bi <= TID_I8) return sys_dtypes[TID_I8];
  if (ai == TID_R4 || ai == TID_R8 || bi == TID_R4 || bi == TID_R8) return sys_dtypes[TID_R8];
  return sys_dtypes[TID_NUM];
}

namespace {
DType common_dtype_word(TType *r, DType &a, DType &b) {
  // The type may be null when no common type exists; the modifier is still filled in, so callers
  // must check the type first.
  DType d{0, r, -1};
  int32_t at = a.type ? a.type->type_id : 0, bt = b.type ? b.type->type_id : 0;
  int32_t rt = r ? r->type_id : 0;
  if (rt == TID_NUM) {
    // Precision is fixed at 38 and only the scale is merged. Scales 2 and 4 give 4; a non-NUM
    // first operand with a second NUM of scale 2 gives 2. A missing modifier counts as scale 6.
    int s = a.modifier > 0 ? lo16(a.modifier) : 6;
    if (at == TID_NUM) {
      int bs = b.modifier > 0 ? lo16(b.modifier) : 6;
      if (bs > s) s = bs;
    } else if (bt == TID_NUM && b.modifier > 0) {
      s = lo16(b.modifier);
    }
    d.modifier = num_modifier(38, s);
  } else if (rt == TID_CHAR) {
    // A non-text operand is allowed 32 characters: CHAR of length 10 with I4 gives 32, and length
    // 50 gives 50. One text operand without a length makes the result unbounded.
    int la = at == TID_CHAR ? a.modifier : 32;
    int lb = bt == TID_CHAR ? b.modifier : 32;
    if ((at == TID_CHAR && a.modifier <= 0) || (bt == TID_CHAR && b.modifier <= 0))
      d.modifier = -1;
    else
      d.modifier = la > lb ? la : lb;
  } else {
    d.modifier = a.modifier > b.modifier ? a.modifier : b.modifier;
  }
  return d;
}
}  // namespace

DType get_common_dtype(DType &a, DType &b) {
  return common_dtype_word(get_common_type(a.type, b.type), a, b);
}

DType get_common_dtype_for_if_ifnull(DType &a, DType &b) {
  // The null test has to stay here, because the function it guards dereferences both descriptors.
  TType *r = (a.type && b.type) ? get_common_type_for_if_ifnull(a.type, b.type) : nullptr;
  return common_dtype_word(r, a, b);
}

int can_convert_alt(TypeID from, int m, TypeID to, int n) {
  // Returns 0 for no conversion, 1 when the value fits the target and 2 when it may lose
  // something.
  if (!builtin_id(from) || !builtin_id(to)) return 0;
  auto digits = [](int w) { return hi16(w) - lo16(w); };
  if (from == to) {
    // Integer digits and scale are compared separately. From (10,2) to (8,2) the integer digits
    // drop from 8 to 6, which gives 2; to (12,4) both parts fit, which gives 1.
    if (from == TID_NUM) return (digits(m) > digits(n) || lo16(m) > lo16(n)) ? 2 : 1;
    if (from == TID_CHAR || from == TID_BIN) return (n < m || m <= 0) ? 2 : 1;
    return 1;
  }
  if (from == TID_NULL) return 1;
  if (to == TID_NULL || !convertor_tab[from * 100 + to]) return 0;
  // The need_digits argument is the room an integer type requires before the decimal point: I4
  // asks for 10, so NUM (12,2) gives 1 and NUM (10,2), with 8 integer digits, gives 2. Comparing
  // ids in place of widths works because the integer ids ascend with size.
  auto int_to = [&](int need_digits, int32_t self) -> int {
    switch (to) {
      case TID_I1: case TID_I2: case TID_I4: case TID_I8:
        return to < self ? 2 : 1;
      case TID_R4:
        return self >= TID_I4 ? 2 : 1;
      case TID_R8:
        return self == TID_I8 ? 2 : 1;
      case TID_NUM:
        return digits(n) >= need_digits ? 1 : 2;
    }
    return 0;
  };
  switch (from) {
    case TID_I1: return int_to(3, TID_I1);
    case TID_I2: return int_to(5, TID_I2);
    case TID_I4: return int_to(10, TID_I4);
    case TID_I8: return int_to(20, TID_I8);
    case TID_NUM: {
      int p = hi16(m), s = lo16(m);
      switch (to) {
        // An integer target needs scale 0 and few enough digits; otherwise the answer is 0, not 2.
        // For I1 the limit is 2 digits, since 99 fits in a signed byte and 999 does not.
        case TID_I1: return (s == 0 && p <= 2) ? 1 : 0;
        case TID_I2: return (s == 0 && p <= 4) ? 1 : 0;
        case TID_I4: return (s == 0 && p <= 9) ? 1 : 0;
        case TID_I8: return (s == 0 && p <= 19) ? 1 : 0;
        case TID_R4: return p <= 7 ? 1 : 2;
        case TID_R8: return p <= 16 ? 1 : 2;
      }
      return 0;
    }
    case TID_R4:
      if (to == TID_R8) return 1;
      return (to >= TID_I1 && to <= TID_NUM) ? 2 : 0;
    case TID_R8:
      return (to >= TID_I1 && to <= TID_R4) ? 2 : 0;
    case TID_DATE: return to == TID_DT ? 1 : 0;
    case TID_DT: return to == TID_DATE ? 1 : 0;
    case TID_CHAR: return (to == TID_GUID || to == TID_CLOB) ? 1 : 0;
    case TID_GUID: return (to == TID_CHAR && n > 128) ? 1 : 0;
  }
  auto group = [](int32_t id) {
    switch (id) {
      case TID_Y2M: case TID_MON: return 1;
      case TID_D2H: case TID_H: return 2;
      case TID_D2M: case TID_H2M: case TID_MI: return 3;
      case TID_D2S: case TID_H2S: case TID_M2S: case TID_S: return 4;
    }
    return 0;
  };
  int g = group(from);
  // Intervals convert within one group only, so D2S to M2S gives 1 and D2S to MI gives 0. The test
  // for a non-zero group stops two ungrouped types from matching on 0.
  return (g && g == group(to)) ? 1 : 0;
}

void sys_datatypes_convert_list_maker(XVector<ConvertListRow> &rows) {
  for (const Convertor &c : bldin_convertors) {
    TType *f = get_sys_type(c.from_type), *t = get_sys_type(c.to_type);
    int cost;
    // Rows that allow only an explicit cast are listed too, with score 0. The score comes from the
    // same formula as the table, and since the cost check reads convertor_tab, init_converts_map
    // must have run first.
    int score = imp_conver_cost(c.from_type, c.to_type, cost) ? 25 - cost : 0;
    rows.add(ConvertListRow{f && f->name ? f->name : "", t && t->name ? t->name : "",
                                  c.loses_precision != 0, score});
  }
}
