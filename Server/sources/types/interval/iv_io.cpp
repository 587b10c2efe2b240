// Casts between CHAR and the interval types, TO_CHAR and its twins, client
// output, import, restore and SQL literal text, written once over the
// interval kinds; the per-type entry points below only name their kind.
#include "types/interval/iv_io.h"

#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "types/array_iface.h"
#include "types/cast_funcs.h"
#include "types/interval/iv_text.h"
#include "types/numeric/int_type.h"
#include "types/registry.h"
#include "types/reg_ptrs.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

namespace {

// Texts of up to this many bytes are parsed from a stack copy.
constexpr uint32_t kIvioStackText = 63;

// The text form of a non-NULL cell of kind k as a CHAR result: up to 8
// bytes inline, a longer text in the result's own buffer.
void ivio_store_text(IvKind k, const ZPVar *src, ZPVar *result, int *len) {
  char t[IV_TEXT_CAP];
  *len = iv_format(k, iv_get(src, k), t);
  SetData(result, t, *len);
}

}  // namespace

// ---- text to value ---------------------------------------------------------------

// Contract: NULL stays NULL; otherwise the source text (up to its length,
// stopping early at a NUL byte) is parsed as a NUL-terminated copy under the
// target's length word.
void iv_str_to(IvKind k, ZPVar *src, int word, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  const char *s = var_data(src);
  uint32_t n = 0;
  while (n < src->len && s[n] != 0) ++n;
  int64_t v;
  if (n <= kIvioStackText) {
    char copy[kIvioStackText + 1];
    std::memcpy(copy, s, n);
    copy[n] = 0;
    v = iv_parse(k, copy, word);
  } else {
    char *copy = static_cast<char *>(mc_alloc0(curr_mem(), n + 2));
    std::memcpy(copy, s, n);
    try {
      v = iv_parse(k, copy, word);
    } catch (...) {
      mc_free(copy);
      throw;
    }
    mc_free(copy);
  }
  iv_set(result, k, v);
}

// ---- value to text ---------------------------------------------------------------

// Contract: NULL stays NULL; the text form, cut to max_len bytes when
// max_len is above 0 and below the text's length: notice 963 when
// str_trunc_warning is on, error 963 otherwise.
void iv_to_str(IvKind k, ZPVar *src, int max_len, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  char t[IV_TEXT_CAP];
  const int n = iv_format(k, iv_get(src, k), t);
  if (max_len > 0 && max_len < n) {
    if (!str_trunc_warning) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
    zp_notice(ERR_STR_TOO_LONG);
    SetData(result, t, max_len);
    return;
  }
  SetData(result, t, n);
}

void iv_to_char(IvKind k, SysFuncArgs *args, ZPVar *result) {
  ZPVar *src = &args->args[0];
  if (var_is_null(src)) return var_set_null(result);
  int n;
  ivio_store_text(k, src, result, &n);
}

// ---- client output ---------------------------------------------------------------

// Contract: NULL is a length of 0; a text-result session gets the text
// form; otherwise the length 4 or 8 and the value in big-endian order.
void iv_output(IvKind k, ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) return ix_send_framed(dbc, nullptr, 0);
  const int64_t x = iv_get(v, k);
  if (dbc->result_char) {
    char t[IV_TEXT_CAP];
    const int n = iv_format(k, x, t);
    return ix_send_framed(dbc, t, static_cast<uint32_t>(n));
  }
  const int w = iv_info[k].width;
  uint64_t u = static_cast<uint64_t>(x);
  char b[8];
  for (int i = w - 1; i >= 0; --i, u >>= 8) b[i] = static_cast<char>(u & 0xff);
  ix_send_framed(dbc, b, static_cast<uint32_t>(w));
}

// ---- import, restore, SQL literal text ------------------------------------------

// An empty field is NULL; any other is parsed under the column's length word.
void iv_import(IvKind k, const char *text, int word, int len, ZPVar *result) {
  if (len <= 0) return var_set_null(result);
  iv_set(result, k, iv_parse(k, text, word));
}

// Contract: appends the value at the cursor as a quoted literal ('-0 01')
// and moves the cursor past the value's 4 or 8 bytes.
void iv_modify(IvKind k, XString *out, const char **cursor) {
  char lit[IV_TEXT_CAP + 3] = {};
  lit[0] = '\'';
  const int n = iv_format(k, iv_read(*cursor, k), lit + 1);
  lit[n + 1] = '\'';
  lit[n + 2] = 0;
  *out += lit;
  *cursor += iv_info[k].width;
}

namespace {
void ivio_restore(const char *bytes, ZPVar *result, int len) {
  if (len < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  var_set_bytes(result, bytes, static_cast<uint32_t>(len));
}
}  // namespace

// ---- text to arrays --------------------------------------------------------------

// The elements are read by the kind's cast from CHAR under the element
// descriptor's length word (the default precisions, no fraction digits).
void iv_str_to_array(IvKind k, ZPVar *src, ZPVar *result) {
  static constexpr TypeConvFn readers[IV_KIND_NUM] = {
      str_to_tly, str_to_tlym, str_to_tlmon, str_to_tld,  str_to_tldh, str_to_tlh,  str_to_tldm,
      str_to_tlhm, str_to_tlmi, str_to_tlds, str_to_tlhs, str_to_tlms, str_to_tls};
  if (var_is_null(src) || src->len == 0) return var_set_null(result);
  const ArrayInMeta meta{sys_dtypes[iv_info[k].type_id], iv_info[k].width, ',', readers[k]};
  array_inout(src, &meta, result);
}

// ---- the per-type entry points ---------------------------------------------------

#define ZP_IV_IO_DEF(P, K, WORD)                                                                  \
  void str_to_##P(ZPVar *src, int word, ZPVar *r) { iv_str_to(K, src, word, r); }                 \
  void P##_in(ZPVar *src, int word, ZPVar *r) { iv_str_to(K, src, word, r); }                     \
  void P##_to_str(ZPVar *src, int n, ZPVar *r) { iv_to_str(K, src, n, r); }                       \
  void P##_out(ZPVar *src, int n, ZPVar *r) { iv_to_str(K, src, n, r); }                          \
  void P##_output(ZPVar *v, SessionState *dbc) { iv_output(K, v, dbc); }                          \
  void P##_import(const char *t, int word, int len, int, ZPVar *r) { iv_import(K, t, word, len, r); } \
  void P##_import_arr(const char *t, int, int len, int, ZPVar *r) {                               \
    ix_import_arr(t, len, r, cast_str_to_##WORD##_array);                                         \
  }                                                                                               \
  void P##_modify(XString *out, const char **cursor, int) { iv_modify(K, out, cursor); }         \
  void P##_restore(const char *b, ZPVar *r, int len, const CharSet *) { ivio_restore(b, r, len); } \
  void P##_restore_arr(const char *b, ZPVar *r, int len, const CharSet *) { ix_restore_arr(b, r, len); } \
  void cast_str_to_##WORD##_array(ZPVar *src, int, ZPVar *r) { iv_str_to_array(K, src, r); }

ZP_IV_IO_DEF(tly, IV_Y, year)
ZP_IV_IO_DEF(tlym, IV_Y2M, y2m)
ZP_IV_IO_DEF(tlmon, IV_MON, month)
ZP_IV_IO_DEF(tld, IV_D, day)
ZP_IV_IO_DEF(tldh, IV_D2H, d2h)
ZP_IV_IO_DEF(tlh, IV_H, hour)
ZP_IV_IO_DEF(tldm, IV_D2M, d2m)
ZP_IV_IO_DEF(tlhm, IV_H2M, h2m)
ZP_IV_IO_DEF(tlmi, IV_MI, minute)
ZP_IV_IO_DEF(tlds, IV_D2S, d2s)
ZP_IV_IO_DEF(tlhs, IV_H2S, h2s)
ZP_IV_IO_DEF(tlms, IV_M2S, m2s)
ZP_IV_IO_DEF(tls, IV_S, second)
#undef ZP_IV_IO_DEF

void tly_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_Y, a, r); }
void tlym_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_Y2M, a, r); }
void tlmonum_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_MON, a, r); }
void tld_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_D, a, r); }
void tldh_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_D2H, a, r); }
void tlh_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_H, a, r); }
void tldm_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_D2M, a, r); }
void tlhm_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_H2M, a, r); }
void tlmi_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_MI, a, r); }
void tlds_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_D2S, a, r); }
void tlhs_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_H2S, a, r); }
void tlms_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_M2S, a, r); }
void tls_to_char(SysFuncArgs *a, ZPVar *r) { iv_to_char(IV_S, a, r); }

// ---- registry records ------------------------------------------------------------

namespace {
MthdParam ivio_p_y{"INTERVAL YEAR", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_y2m{"INTERVAL YEAR TO MONTH", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_mon{"INTERVAL MONTH", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_d{"INTERVAL DAY", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_d2h{"INTERVAL DAY TO HOUR", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_h{"INTERVAL HOUR", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_d2m{"INTERVAL DAY TO MINUTE", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_h2m{"INTERVAL HOUR TO MINUTE", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_mi{"INTERVAL MINUTE", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_d2s{"INTERVAL DAY TO SECOND", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_h2s{"INTERVAL HOUR TO SECOND", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_m2s{"INTERVAL MINUTE TO SECOND", nullptr, nullptr, 0, nullptr};
MthdParam ivio_p_s{"INTERVAL SECOND", nullptr, nullptr, 0, nullptr};

#define IVIO_FN(name, params, fn) \
  Method { name, "CHAR", 1, params, fn, 0, 0, nullptr, 0 }
// TO_CHAR, STROF and TO_NCHAR are three names of one handler.
#define IVIO_TO_CHAR(params, fn) \
  IVIO_FN("TO_CHAR", params, fn), IVIO_FN("STROF", params, fn), IVIO_FN("TO_NCHAR", params, fn)
Method ivio_mthds[] = {
    IVIO_TO_CHAR(&ivio_p_y, tly_to_char),     IVIO_TO_CHAR(&ivio_p_y2m, tlym_to_char),
    IVIO_TO_CHAR(&ivio_p_mon, tlmonum_to_char), IVIO_TO_CHAR(&ivio_p_d, tld_to_char),
    IVIO_TO_CHAR(&ivio_p_d2h, tldh_to_char),  IVIO_TO_CHAR(&ivio_p_h, tlh_to_char),
    IVIO_TO_CHAR(&ivio_p_d2m, tldm_to_char),  IVIO_TO_CHAR(&ivio_p_h2m, tlhm_to_char),
    IVIO_TO_CHAR(&ivio_p_mi, tlmi_to_char),   IVIO_TO_CHAR(&ivio_p_d2s, tlds_to_char),
    IVIO_TO_CHAR(&ivio_p_h2s, tlhs_to_char),  IVIO_TO_CHAR(&ivio_p_m2s, tlms_to_char),
    IVIO_TO_CHAR(&ivio_p_s, tls_to_char),
};
#undef IVIO_TO_CHAR
#undef IVIO_FN

constexpr auto ivio_mthd_ptrs = ptrs_of(ivio_mthds);
}  // namespace

const RegContrib iv_text_reg_contrib = {"INTERVAL", ivio_mthd_ptrs.data(), static_cast<int>(ivio_mthd_ptrs.size()),
                                        nullptr, 0, nullptr, 0};
