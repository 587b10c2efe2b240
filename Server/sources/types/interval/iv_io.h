// Casts between CHAR and the interval types, TO_CHAR, client output,
// import, restore and SQL literal text of the thirteen interval types and
// their arrays. The casts from and to CHAR (str_to_tld, tld_to_str ...) and
// the text-to-array casts are declared in types/cast_funcs.h.
#pragma once

#include "types/interval/iv_type.h"
#include "types/ttype.h"

// The generic bodies behind the per-type functions below.
void iv_str_to(IvKind k, ZPVar *src, int word, ZPVar *result);
void iv_to_str(IvKind k, ZPVar *src, int max_len, ZPVar *result);
void iv_to_char(IvKind k, SysFuncArgs *args, ZPVar *result);
void iv_output(IvKind k, ZPVar *v, SessionState *dbc);
void iv_import(IvKind k, const char *text, int word, int len, ZPVar *result);
void iv_modify(IvKind k, XString *out, const char **cursor);
void iv_str_to_array(IvKind k, ZPVar *src, ZPVar *result);

#define ZP_IV_IO_DECL(P)                                                      \
  void P##_in(ZPVar *src, int modifier, ZPVar *result);                       \
  void P##_out(ZPVar *src, int modifier, ZPVar *result);                      \
  void P##_output(ZPVar *v, SessionState *session);                           \
  void P##_import(const char *text, int modifier, int len, int mode, ZPVar *result); \
  void P##_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result); \
  void P##_modify(XString *out, const char **cursor, int len);                \
  void P##_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs); \
  void P##_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);

ZP_IV_IO_DECL(tly)
ZP_IV_IO_DECL(tlym)
ZP_IV_IO_DECL(tlmon)
ZP_IV_IO_DECL(tld)
ZP_IV_IO_DECL(tldh)
ZP_IV_IO_DECL(tlh)
ZP_IV_IO_DECL(tldm)
ZP_IV_IO_DECL(tlhm)
ZP_IV_IO_DECL(tlmi)
ZP_IV_IO_DECL(tlds)
ZP_IV_IO_DECL(tlhs)
ZP_IV_IO_DECL(tlms)
ZP_IV_IO_DECL(tls)
#undef ZP_IV_IO_DECL

// The handlers of TO_CHAR, TO_NCHAR and STROF (one argument, no mask).
void tly_to_char(SysFuncArgs *args, ZPVar *result);
void tlym_to_char(SysFuncArgs *args, ZPVar *result);
void tlmonum_to_char(SysFuncArgs *args, ZPVar *result);
void tld_to_char(SysFuncArgs *args, ZPVar *result);
void tldh_to_char(SysFuncArgs *args, ZPVar *result);
void tlh_to_char(SysFuncArgs *args, ZPVar *result);
void tldm_to_char(SysFuncArgs *args, ZPVar *result);
void tlhm_to_char(SysFuncArgs *args, ZPVar *result);
void tlmi_to_char(SysFuncArgs *args, ZPVar *result);
void tlds_to_char(SysFuncArgs *args, ZPVar *result);
void tlhs_to_char(SysFuncArgs *args, ZPVar *result);
void tlms_to_char(SysFuncArgs *args, ZPVar *result);
void tls_to_char(SysFuncArgs *args, ZPVar *result);

// The TO_CHAR, STROF and TO_NCHAR records of the thirteen types.
struct RegContrib;
extern const RegContrib iv_text_reg_contrib;
