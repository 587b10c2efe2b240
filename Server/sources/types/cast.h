// The cast matrix, implicit conversions and common types.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "types/ttype.h"

// One row of the cast matrix.
struct Convertor {
  int32_t from_type;
  int32_t to_type;  // for array rows: the element type of the target array
  TypeConvFn func;
  int32_t loses_precision;
};

enum { BLDIN_CONVERTOR_NUM = 285, BLDIN_CONVERTOR_ARR_NUM = 36, CONVERTOR_SLOTS = 10000 };

extern const Convertor bldin_convertors[BLDIN_CONVERTOR_NUM];
extern const Convertor bldin_convertors_arr[BLDIN_CONVERTOR_ARR_NUM];
extern const Convertor *convertor_tab[CONVERTOR_SLOTS];
extern const Convertor *convertor_tab_arr[CONVERTOR_SLOTS];

void init_converts_map();

bool can_convert(TypeID from, int from_modifier, TypeID to, int to_modifier);
bool can_convert(TType *from, TType *to);
int get_conver_core(TType *from, TType *to);
// The implicit-conversion cost of a pair of built-in ids; false when the pair
// has no implicit conversion.
bool imp_conver_cost(TypeID from, TypeID to, int &cost);

bool convert_data(ZPVar *src, TypeID from, ZPVar *result, TypeID to, int to_modifier);
// As convert_data for a source the caller gives up (a temporary it frees
// next): a BINARY that becomes a BLOB or CLOB hands over its own buffer
// instead of being copied (bin2lob_adopt), or, when it only points at
// bytes it does not own, is lent to a borrowed descriptor of them
// (bin2lob_borrow); every other pair converts as convert_data does.
bool convert_temp_data(ZPVar *src, TypeID from, ZPVar *result, TypeID to, int to_modifier);
bool convert_ele_data(ZPVar *src, TypeID from, ZPVar *result, TypeID to, int to_modifier);
// The conversion of the cast matrix's row for a pair of built-in ids; null
// for another pair or a pair without a row. Inline: a cast node asks for it
// on every row it converts.
inline TypeConvFn convert_func(TypeID from, TypeID to) {
  if (from < 1 || from > TID_MAX_SCALAR || to < 1 || to > TID_MAX_SCALAR) return nullptr;
  const Convertor *c = convertor_tab[from * 100 + to];
  return c ? c->func : nullptr;
}

TType *get_common_type(TType *a, TType *b);
TType *get_common_type(TType *const *types, int n);
TType *get_common_array_type(TType *const *types, int n);
TType *get_common_type_for_if_ifnull(TType *a, TType *b);
DType get_common_dtype(DType &a, DType &b);
DType get_common_dtype_for_if_ifnull(DType &a, DType &b);
int can_convert_alt(TypeID from, int from_modifier, TypeID to, int to_modifier);

// One row of SYS_DT_CONVERT_LIST.
struct ConvertListRow {
  const char *type_name;
  const char *target_name;
  bool loss_precision;
  int32_t score;
};
void sys_datatypes_convert_list_maker(XVector<ConvertListRow> &rows);

// Services of the array module that the conversions call.
void cast_any_array_to_str(ZPVar *src, int modifier, ZPVar *result);
bool convert_array_elems(ZPVar *src, TypeID from, ZPVar *result, TypeID to, int to_modifier);
