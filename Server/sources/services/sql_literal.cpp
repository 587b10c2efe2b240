// SQL literal text of values: see the header.
#include "services/sql_literal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "types/cast.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_output.h"
#include "types/datetime/dt_type.h"
#include "types/datetime/timez.h"
#include "types/interval/iv_text.h"
#include "types/numeric/decimal.h"
#include "types/numeric/fp_shortest.h"
#include "types/string/binary_type.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_type.h"
#include "types/type_table.h"

namespace {

// Frees a block of the current context when the pointer is one.
struct LitBlockGuard {
  char *p = nullptr;
  ~LitBlockGuard() {
    if (p != nullptr) mc_free(p);
  }
};

// Releases a value cell made here.
struct LitCellGuard {
  ZPVar v{};
  ~LitCellGuard() { var_free(&v); }
};

void lit_quoted(XString &out, const char *text) {
  out += "'";
  out += text;
  out += "'";
}

// Text in cs appended lit_quoted after its conversion to UTF-8 (the record of
// the UTF-8 general collation itself needs none).
void lit_quoted_text(XString &out, const char *text, size_t n, const CharSet *cs) {
  if (n == 0 || cs == nullptr || cs == &zp_charset_utf8_general_ci) {
    sql_quote_append(out, text, n);
    return;
  }
  int conv_len = 0;
  LitBlockGuard g;
  g.p = strconv(curr_mem(), cs, &zp_charset_utf8_general_ci, text, static_cast<int>(n), &conv_len);
  sql_quote_append(out, g.p, static_cast<size_t>(conv_len));
}

void lit_hex_append(XString &out, const char *bytes, size_t n) {
  if (n == 0) return;
  LitBlockGuard g;
  g.p = static_cast<char *>(mc_alloc(curr_mem(), 2 * n + 1));
  raw_to_hex(bytes, static_cast<int>(n), g.p, true);
  out.append(g.p, 2 * n);
}

int32_t lit_read_i4(const ZPVar *v) {
  int32_t x;
  std::memcpy(&x, var_data(v), 4);
  return x;
}

int64_t lit_read_i8(const ZPVar *v) {
  int64_t x;
  std::memcpy(&x, var_data(v), 8);
  return x;
}

// A non-finite float or double as a lit_quoted word; false for a finite one.
bool lit_non_finite(XString &out, double d) {
  if (std::isnan(d)) {
    out += "'nan'";
    return true;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "'-inf'" : "'inf'";
    return true;
  }
  return false;
}

// The descriptor of a type id the literal table does not list: the scalar
// descriptors, the array descriptors and user-defined types.
TType *lit_other_type(TypeID id) {
  if (id > 0 && id < SYS_DTYPE_SLOTS) return sys_dtypes[id];
  if (tid_is_array(id)) {
    const int32_t e = id % TID_ARR_BASE;
    return e < SYS_DTYPE_SLOTS ? sys_arr_dtypes[e] : nullptr;
  }
  if (id > 0xFFFF) return get_udt(id, 0);
  return nullptr;
}

// The output text of the type lit_quoted, which its input reads back; false
// when the type has no output text.
bool lit_output_text(XString &out, TypeID id, ZPVar *v) {
  TType *t = lit_other_type(id);
  if (t == nullptr) return false;
  // An array's text form ("{...}"), else the type's cast to CHAR, which
  // keeps every digit and gives plain text (a BOX's out operation writes
  // eight digits, a POLYGON's gives a LOB cell), else its out operation.
  TypeConvFn to_text = nullptr;
  if (tid_is_array(id) || id == TID_ARRAY) to_text = cast_any_array_to_str;
  if (to_text == nullptr && id < SYS_DTYPE_SLOTS) to_text = convert_func(id, TID_CHAR);
  if (to_text == nullptr) to_text = t->out;
  if (to_text == nullptr) return false;
  LitCellGuard text;
  to_text(v, -1, &text.v);
  if (var_is_null(&text.v)) {
    out += "NULL";
    return true;
  }
  lit_quoted_text(out, var_data(&text.v), text.v.len, str_db_cset());
  return true;
}

void lit_clob(XString &out, ZPVar *v) {
  const Blob *b = var_blob(v);
  if (b == nullptr || b->len == 0) {
    out += "''";
    return;
  }
  const uint32_t kind = blob_kind(b);
  if (kind != LOB_STORED && kind != LOB_INLINE && kind != LOB_BORROWED && kind != LOB_OWNED) {
    out += "NULL";
    return;
  }
  // The CLOB's text in the database character set, loaded from the LOB
  // store for a stored one.
  LitCellGuard text;
  clob_out(v, -1, &text.v);
  if (var_is_null(&text.v)) {
    out += "''";
    return;
  }
  lit_quoted_text(out, var_data(&text.v), text.v.len, str_db_cset());
}

}  // namespace

void sql_quote_append(XString &out, const char *text, size_t n) {
  out += "'";
  size_t run = 0;  // start of the bytes not yet appended
  for (size_t i = 0; i < n; i++) {
    const char c = text[i];
    if (c != '\'' && c != 0) continue;
    if (i > run) out.append(text + run, i - run);
    if (c == '\'') out += "''";
    run = i + 1;
  }
  if (n > run) out.append(text + run, n - run);
  out += "'";
}

// Contract: v is not NULL. Appends exactly one literal, or nothing and
// false when the type has no text form at all.
bool bin2utf8str(XString &out, TypeID type, ZPVar *v) {
  char buf[DEC_STR_SIZE + 8];
  switch (type) {
    case TID_BOOL: out += static_cast<uint8_t>(var_data(v)[0]) == 1 ? "'T'" : "'F'"; return true;
    case TID_I1:
    case TID_I2:
    case TID_I4:
    case TID_I8:
    case TID_ROWVER:
      std::snprintf(buf, sizeof buf, "%lld",
                    static_cast<long long>(fixed_int_value(type == TID_ROWVER ? TID_I8 : type, var_data(v))));
      out += buf;
      return true;
    case TID_NUM:
      numeric2str(reinterpret_cast<const Decimal *>(var_data(v)), static_cast<int>(v->len), buf);
      out += buf;
      return true;
    case TID_R4: {
      float f;
      std::memcpy(&f, var_data(v), 4);
      if (lit_non_finite(out, f)) return true;
      buf[float_to_shortest_decimal_bufn(f, buf)] = 0;
      out += buf;
      return true;
    }
    case TID_R8: {
      double d;
      std::memcpy(&d, var_data(v), 8);
      if (lit_non_finite(out, d)) return true;
      buf[double_to_shortest_decimal_bufn(d, buf)] = 0;
      out += buf;
      return true;
    }
    case TID_DATE: {
      tagDateTime tm{};
      date2tm(date_val(v), &tm);
      tm2str(tm, buf, sizeof buf, "yyyy-mm-dd");
      lit_quoted(out, buf);
      return true;
    }
    case TID_TIME:
      time2str(time_val(v), buf, sizeof buf);
      lit_quoted(out, buf);
      return true;
    case TID_TZ: {
      char t[TIMEZ_TEXT_CAP];
      timez2s(var_data(v), t);
      lit_quoted(out, t);
      return true;
    }
    case TID_DT: {
      tagDateTime tm{};
      dt2tm(dt_val(v), &tm);
      tm2str(tm, buf, sizeof buf, "YYYY-MM-DD HH24:MI:SSSSSSSS");
      lit_quoted(out, buf);
      return true;
    }
    case TID_DTZ:
      dtz2s(var_data(v), buf, sizeof buf, "YYYY-MM-DD HH24:MI:SSSSSSSS");
      lit_quoted(out, buf);
      return true;
    case TID_Y:
    case TID_MON:
    case TID_D:
    case TID_H:
    case TID_MI:
      std::snprintf(buf, sizeof buf, "'%d'", lit_read_i4(v));
      out += buf;
      return true;
    case TID_Y2M: tlym2str(lit_read_i4(v), buf); lit_quoted(out, buf); return true;
    case TID_D2H: tldh2str(lit_read_i4(v), buf); lit_quoted(out, buf); return true;
    case TID_D2M: tldm2str(lit_read_i4(v), buf); lit_quoted(out, buf); return true;
    case TID_H2M: tlhm2str(lit_read_i4(v), buf); lit_quoted(out, buf); return true;
    case TID_D2S: tlds2str(lit_read_i8(v), buf); lit_quoted(out, buf); return true;
    case TID_H2S: tlhs2str(lit_read_i8(v), buf); lit_quoted(out, buf); return true;
    case TID_M2S: tlms2str(lit_read_i8(v), buf); lit_quoted(out, buf); return true;
    case TID_S: tls2str(lit_read_i8(v), buf); lit_quoted(out, buf); return true;
    case TID_GUID: {
      // First byte first, as the GUID's text input reads it back (from the
      // last byte on, the text would read back as another GUID).
      const auto *g = reinterpret_cast<const uint8_t *>(var_data(v));
      static const char kHex[] = "0123456789ABCDEF";
      char t[35];
      t[0] = '\'';
      for (int i = 0; i < 16; i++) {
        t[1 + 2 * i] = kHex[g[i] >> 4];
        t[2 + 2 * i] = kHex[g[i] & 15];
      }
      t[33] = '\'';
      t[34] = 0;
      out += t;
      return true;
    }
    case TID_CHAR: lit_quoted_text(out, var_data(v), v->len, str_db_cset()); return true;
    case TID_CLOB: lit_clob(out, v); return true;
    case TID_BIN:
      out += "HEXTORAW('";
      lit_hex_append(out, var_data(v), v->len);
      out += "')";
      return true;
    case TID_BLOB: {
      LitCellGuard hex;
      blob2str(v, -1, &hex.v);
      out += "TO_BLOB('";
      if (!var_is_null(&hex.v)) out.append(var_data(&hex.v), hex.v.len);
      out += "')";
      return true;
    }
    case TID_STREAM: out += "NULL"; return true;
    case TID_ROWID: {
      char t[40];
      const int n = v->len <= 24 ? static_cast<int>(v->len) : 24;
      base64_encode(var_data(v), n, t);
      lit_quoted(out, t);
      return true;
    }
    default: return lit_output_text(out, type, v);
  }
}
