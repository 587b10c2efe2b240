// The type descriptors of the thirteen interval types and of their arrays.
#include "types/cast_funcs.h"
#include "types/interval/iv_io.h"
#include "types/numeric/int_type.h"
#include "types/type_table.h"

namespace {

struct IvtyOps {
  TypeOutputFn output;
  TypeConvFn in, out;
  TypeImportFn import, import_arr;
  TypeModifyFn modify;
  TypeRestoreFn restore, restore_arr;
  TypeConvFn cast_from_text;
};

#define IVTY_OPS(P, WORD)                                                                       \
  {P##_output, P##_in, P##_out, P##_import, P##_import_arr, P##_modify, P##_restore, P##_restore_arr, \
   cast_str_to_##WORD##_array}
constexpr IvtyOps ivty_ops[IV_KIND_NUM] = {
    IVTY_OPS(tly, year),    IVTY_OPS(tlym, y2m),   IVTY_OPS(tlmon, month), IVTY_OPS(tld, day),
    IVTY_OPS(tldh, d2h),    IVTY_OPS(tlh, hour),   IVTY_OPS(tldm, d2m),    IVTY_OPS(tlhm, h2m),
    IVTY_OPS(tlmi, minute), IVTY_OPS(tlds, d2s),   IVTY_OPS(tlhs, h2s),    IVTY_OPS(tlms, m2s),
    IVTY_OPS(tls, second),
};
#undef IVTY_OPS

// The slots of kind k: the stored count compares as INTEGER or BIGINT.
TypeSlots ivty_slots(IvKind k) {
  const IvInfo &i = iv_info[k];
  const IvtyOps &o = ivty_ops[k];
  return TypeSlots{i.name,   i.type_id,    i.width,      i.width == 4 ? int_cmp : long_cmp,
                   o.output, o.in,         o.out,        o.import,
                   o.import_arr, o.modify, o.restore,    o.restore_arr,
                   o.cast_from_text};
}

TType *ivty_scalar(IvKind k) { return make_scalar_desc(ivty_slots(k)); }
// The array descriptors have no in or out.
TType *ivty_array(IvKind k) { return make_array_desc(ivty_slots(k), false); }

}  // namespace

TType *make_type_tly() { return ivty_scalar(IV_Y); }
TType *make_type_tlym() { return ivty_scalar(IV_Y2M); }
TType *make_type_tlmon() { return ivty_scalar(IV_MON); }
TType *make_type_tld() { return ivty_scalar(IV_D); }
TType *make_type_tldh() { return ivty_scalar(IV_D2H); }
TType *make_type_tlh() { return ivty_scalar(IV_H); }
TType *make_type_tldm() { return ivty_scalar(IV_D2M); }
TType *make_type_tlhm() { return ivty_scalar(IV_H2M); }
TType *make_type_tlmi() { return ivty_scalar(IV_MI); }
TType *make_type_tlds() { return ivty_scalar(IV_D2S); }
TType *make_type_tlhs() { return ivty_scalar(IV_H2S); }
TType *make_type_tlms() { return ivty_scalar(IV_M2S); }
TType *make_type_tls() { return ivty_scalar(IV_S); }

TType *make_type_year_array() { return ivty_array(IV_Y); }
TType *make_type_y2m_array() { return ivty_array(IV_Y2M); }
TType *make_type_month_array() { return ivty_array(IV_MON); }
TType *make_type_day_array() { return ivty_array(IV_D); }
TType *make_type_d2h_array() { return ivty_array(IV_D2H); }
TType *make_type_hour_array() { return ivty_array(IV_H); }
TType *make_type_d2m_array() { return ivty_array(IV_D2M); }
TType *make_type_h2m_array() { return ivty_array(IV_H2M); }
TType *make_type_minute_array() { return ivty_array(IV_MI); }
TType *make_type_d2s_array() { return ivty_array(IV_D2S); }
TType *make_type_h2s_array() { return ivty_array(IV_H2S); }
TType *make_type_m2s_array() { return ivty_array(IV_M2S); }
TType *make_type_second_array() { return ivty_array(IV_S); }
