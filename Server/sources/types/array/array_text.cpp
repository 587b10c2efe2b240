// The text form of array values: the parser behind every text-to-array cast
// ({1,2}, {{1,2},{3,4}}, [0:1]={a,b}) and the printer behind the output
// slot and the array-to-CHAR cast.
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "types/array/array.h"
#include "types/geometry/geo.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

namespace {

inline bool arr_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool ieq_null(const char *s, size_t n) {
  return n == 4 && (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'u' && (s[2] | 0x20) == 'l' && (s[3] | 0x20) == 'l';
}

enum ScanState { S_NONE, S_LEVEL, S_ELEM, S_ELEM_DONE, S_QELEM, S_QELEM_DONE, S_DELIM, S_LEVEL_DONE, S_LEVEL_DELIM };

}  // namespace

// Contract: checks the brace part of str (from its opening brace) with the
// scanner's states; returns the number of dimensions (0 for {}) and fills
// dims with the item counts. Every fault raises 1398 with its own text.
int ArrayCount(const char *str, int32_t *dims, char delim) {
  int nest = 0, ndim = 0;
  int32_t delims[ARR_MAXDIM], last[ARR_MAXDIM];
  bool in_quotes = false, empty = true;
  ScanState st = S_NONE;
  for (int i = 0; i < ARR_MAXDIM; i++) delims[i] = dims[i] = 0, last[i] = -1;
  const char *p = str;
  bool done = false;
  while (!done) {
    if (st == S_ELEM || st == S_QELEM) empty = false;
    char c = *p;
    switch (c) {
      case '\0':
        arr_raise("数组格式错误(%s): 意外的终止输入", str);
      case '\\':
        if (st != S_LEVEL && st != S_ELEM && st != S_QELEM && st != S_DELIM)
          arr_raise("数组格式错误(%s) 意外的 \"\\\" 符号", str);
        if (st != S_QELEM) st = S_ELEM;
        p++;
        if (*p == '\0') arr_raise("数组格式错误(%s) 意外的终止输入", str);
        break;
      case '"':
        if (st != S_LEVEL && st != S_QELEM && st != S_DELIM) arr_raise("数组格式错误(%s): 意外的数组元素", str);
        in_quotes = !in_quotes;
        st = in_quotes ? S_QELEM : S_QELEM_DONE;
        break;
      case '{':
        if (in_quotes) break;
        if (st != S_NONE && st != S_LEVEL && st != S_LEVEL_DELIM) arr_raise("数组格式错误(%s)", str);
        if (nest >= ARR_MAXDIM) arr_raise("数组的维度(%d)超过了最大允许的值(%d)", ARR_MAXDIM, ARR_MAXDIM);
        st = S_LEVEL;
        delims[nest] = 0;
        nest++;
        if (nest > ndim) ndim = nest;
        break;
      case '}':
        if (in_quotes) break;
        if (!(st == S_ELEM || st == S_ELEM_DONE || st == S_QELEM_DONE || st == S_LEVEL_DONE ||
              (st == S_LEVEL && nest == 1)))
          arr_raise("数组格式错误(%s): 意外的 \"}\" 字符", str);
        if (nest == 0) arr_raise("数组格式错误(%s): 不匹配的 \"}\" 字符", str);
        st = S_LEVEL_DONE;
        nest--;
        {
          const int32_t items = delims[nest] + 1;
          if (last[nest] >= 0 && last[nest] != items)
            arr_raise("数组格式错误: 多维数组必须包含维度匹配的子数组");
          last[nest] = items;
        }
        if (nest == 0) done = true;
        break;
      default:
        if (in_quotes) break;
        if (c == delim) {
          if (st != S_ELEM && st != S_ELEM_DONE && st != S_QELEM_DONE && st != S_LEVEL_DONE)
            arr_raise("数组格式错误(%s): 意外的分隔符字符", str);
          st = st == S_LEVEL_DONE ? S_LEVEL_DELIM : S_DELIM;
          delims[nest - 1]++;
        } else if (!arr_space(c)) {
          if (st != S_LEVEL && st != S_ELEM && st != S_DELIM) arr_raise("数组格式错误(%s): 意外的数组元素", str);
          st = S_ELEM;
        }
        break;
    }
    p++;
  }
  while (*p) {
    if (!arr_space(*p)) arr_raise("数组格式错误(%s): 右侧存在多余的非空格字符", str);
    p++;
  }
  if (empty) return 0;
  for (int i = 0; i < ndim; i++) dims[i] = last[i];
  return ndim;
}

namespace {

// Reads a run of sign and digit characters; false when empty.
bool read_bound(char *&p, int32_t *out) {
  char *s = p;
  while (*p == '+' || *p == '-' || (*p >= '0' && *p <= '9')) p++;
  if (p == s) return false;
  char save = *p;
  *p = '\0';
  errno = 0;
  long v = std::strtol(s, nullptr, 10);
  *p = save;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// Contract: text (its bytes up to its length or first NUL) in the array text
// form → an array of the meta's element type held by `result`; the whole
// text is checked before any element is converted; every fault raises 1398.
// An unquoted element is NULL only when its whole text is NULL in any case.
void array_inout(ZPVar *src, const ArrayInMeta *meta, ZPVar *result) {
  const uint32_t slen = var_is_null(src) ? 0 : src->len;
  std::string work(var_data(src) ? var_data(src) : "", var_is_null(src) ? 0 : slen);
  work.resize(std::strlen(work.c_str()));
  char *text = work.data();
  const char delim = meta->delimiter ? meta->delimiter : ',';
  const int32_t elem = meta->elem_type ? meta->elem_type->type_id : TID_CHAR;
  int32_t dims[ARR_MAXDIM] = {}, lbs[ARR_MAXDIM] = {};
  int ndim = 0;
  char *p = text;
  while (arr_space(*p)) p++;
  while (*p == '[') {
    if (ndim == ARR_MAXDIM) arr_raise("数组的维度(%d)超过了最大允许值(%d)", ARR_MAXDIM, ARR_MAXDIM);
    p++;
    int32_t lo = 1, hi;
    if (!read_bound(p, &hi)) arr_raise("数组格式错误(%s): 必须明确指定数组维度", text);
    if (*p == ':') {
      p++;
      lo = hi;
      if (!read_bound(p, &hi)) arr_raise("数组格式错误(%s): 找不到数组维度值", text);
    }
    if (*p != ']') arr_raise("数组格式错误(%s): 缺少 \"]\" 在数组维度后", text);
    p++;
    if (hi < lo) arr_raise("上边界(%d)不允许小于下边界(%d)", hi, lo);
    dims[ndim] = static_cast<int32_t>(static_cast<int64_t>(hi) - lo + 1);
    lbs[ndim] = lo;
    ndim++;
    while (arr_space(*p)) p++;
  }
  if (ndim > 0) {
    if (*p != '=') arr_raise("数组格式错误(%s): 未找到数组存在数组维度后", text);
    p++;
    while (arr_space(*p)) p++;
    if (*p != '{') arr_raise("数组格式错误(%s): 数组内容必须以 \"{\"开始", text);
    int32_t scanned[ARR_MAXDIM];
    int sn = ArrayCount(p, scanned, delim);
    if (sn != ndim) arr_raise("数组格式错误(%s): 指定的数组维度数(%d)与数组内容(%d)不匹配", text, ndim, sn);
    for (int i = 0; i < ndim; i++)
      if (scanned[i] != dims[i])
        arr_raise("数组格式错误(%s): 指定的数组维度元素数量(%d)与数组内容(%d)不匹配", text, dims[i], scanned[i]);
  } else {
    if (*p != '{') arr_raise("数组格式错误(%s): 数组的值必须以 \"{\" 或维度信息开始", text);
    ndim = ArrayCount(p, dims, delim);
    for (int i = 0; i < ndim; i++) lbs[i] = 1;
  }
  int32_t nitems = ArrayGetNItems(ndim, dims);
  ArrayCheckBounds(ndim, dims, lbs);
  if (nitems == 0) {
    set_arraytype_to_blob(construct_empty_array(elem), result);
    return;
  }
  // Element scan: the braces are known to be sound.
  auto *values = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(nitems)));
  bool *nulls = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(nitems)));
  for (int32_t i = 0; i < nitems; i++) nulls[i] = true;
  int32_t prod[ARR_MAXDIM], idx[ARR_MAXDIM] = {0};
  mda_get_prod(ndim, dims, prod);
  const char *body = p;
  int nest = 0;
  std::string el;
  bool finished = false;
  try {
    while (!finished) {
      bool leading = true, quoted = false, in_quotes = false, done = false;
      int32_t index = -1;
      size_t sig = 0;
      el.clear();
      while (!done) {
        char c = *p;
        if (c == '\0') arr_raise("数组格式错误(%s)", body);
        if (c == '\\') {
          p++;
          if (*p == '\0') arr_raise("数组格式错误(%s)", body);
          el += *p;
          sig = el.size();
          quoted = true;
          leading = false;
        } else if (c == '"') {
          in_quotes = !in_quotes;
          quoted = true;
          if (in_quotes)
            leading = false;
          else
            sig = el.size();
        } else if (in_quotes) {
          el += c;
        } else if (c == '{') {
          if (nest >= ndim) arr_raise("数组格式错误(%s)", body);
          idx[nest] = 0;
          nest++;
        } else if (c == '}') {
          if (nest == 0) arr_raise("数组格式错误(%s)", body);
          if (index < 0) {
            index = 0;
            for (int i = 0; i < ndim; i++) index += idx[i] * prod[i];
          }
          nest--;
          idx[nest] = 0;
          if (nest == 0)
            done = finished = true;
          else
            idx[nest - 1]++;
        } else if (c == delim) {
          if (index < 0) {
            index = 0;
            for (int i = 0; i < ndim; i++) index += idx[i] * prod[i];
          }
          idx[ndim - 1]++;
          done = true;
        } else if (arr_space(c)) {
          if (!leading) el += c;
        } else {
          el += c;
          sig = el.size();
          leading = false;
        }
        p++;
      }
      el.resize(sig);
      if (index < 0 || index >= nitems) arr_raise("数组格式错误(%s)", body);
      if (!quoted && ieq_null(el.data(), el.size())) continue;
      ZPVar t{};
      var_set_bytes(&t, el.data(), static_cast<uint32_t>(el.size()));
      try {
        meta->reader(&t, -1, &values[index]);
      } catch (...) {
        var_free(&t);
        throw;
      }
      var_free(&t);
      nulls[index] = false;
    }
    char *a = construct_md_array(values, nulls, ndim, dims, lbs, elem);
    for (int32_t i = 0; i < nitems; i++) var_free(&values[i]);
    set_arraytype_to_blob(a, result);
  } catch (...) {
    for (int32_t i = 0; i < nitems; i++) var_free(&values[i]);
    throw;
  }
  mc_free(values);
  mc_free(nulls);
}

// ---- printing ------------------------------------------------------------------------

namespace {

const char kHex[] = "0123456789ABCDEF";

// The text of one present element value (plain bytes for large kinds).
std::string elem_text(const ArrElemInfo &ei, ZPVar *v) {
  std::string s;
  const int32_t id = ei.type->type_id;
  if (id == TID_BLOB) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(var_data(v));
    for (uint32_t i = 0; i < v->len; i++) {
      s += kHex[b[i] >> 4];
      s += kHex[b[i] & 15];
    }
    return s;
  }
  // Geometric items print in their full text form: BOX items keep every
  // digit (its out slot is a compact one), PATH and POLYGON items come as
  // their record bytes.
  if (id >= TID_POINT && id <= TID_CIRCLE) return geo_elem_text(id, v);
  if (ei.large) {
    s.assign(var_data(v), v->len);
    return s;
  }
  if (!ei.type->out) arr_raise("不支持的数据类型(%s)", ei.type->name);
  ZPVar out{};
  ei.type->out(v, -1, &out);
  if (!var_is_null(&out)) s.assign(var_data(&out), out.len);
  var_free(&out);
  return s;
}

bool needs_quotes(const char *s, size_t n, char delim) {
  if (n == 0) return true;
  if (n >= 4 && (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'u' && (s[2] | 0x20) == 'l' && (s[3] | 0x20) == 'l')
    return true;
  for (size_t i = 0; i < n; i++) {
    const char c = s[i];
    if (c == '"' || c == '\\' || c == '{' || c == '}' || c == delim || arr_space(c)) return true;
  }
  return false;
}

}  // namespace

// Contract: the text of a sound record: {} when empty; a [lo:hi]... prefix
// and '=' when some lower bound is not 1; nested braces; NULL unquoted;
// values quoted (with \" and \\) when empty, starting with NULL, or holding
// a quote, backslash, brace, delimiter or white space. `out` is replaced.
void arr_text_build(const char *a, std::string &out) {
  out.clear();
  const int ndim = arr_ndim(a);
  const int32_t nitems = arr_nitems(a);
  if (nitems == 0) {
    out = "{}";
    return;
  }
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  if (!ei.type) arr_raise("不支持的数据类型(%s)", "UDT");
  const char delim = ',';
  int32_t dims[ARR_MAXDIM] = {}, lbs[ARR_MAXDIM] = {};
  arr_dims(a, dims, lbs);
  bool prefix = false;
  for (int i = 0; i < ndim; i++) prefix = prefix || lbs[i] != 1;
  if (prefix) {
    char b[32];
    for (int i = 0; i < ndim; i++) {
      std::snprintf(b, sizeof b, "[%d:%d]", lbs[i], lbs[i] + dims[i] - 1);
      out += b;
    }
    out += '=';
  }
  const int32_t eid = arr_elem(a) & 0x7fff;
  const int int_w = eid == TID_I1 ? 1 : eid == TID_I2 ? 2 : eid == TID_I4 ? 4 : eid == TID_I8 ? 8 : 0;
  const bool fixed = !ei.varlen();
  const unsigned char *bm = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  const char *p = a + arr_data_start(a);
  int32_t idx[ARR_MAXDIM] = {0};
  ZPVar v{};
  out.append(static_cast<size_t>(ndim), '{');
  try {
    for (int32_t k = 0; k < nitems; k++) {
      if (bm && !((bm[k / 8] >> (k % 8)) & 1)) {
        out += "NULL";
      } else if (int_w) {
        // Integers print as their digits, never quoted.
        int64_t x = 0;
        switch (int_w) {
          case 1: x = static_cast<int8_t>(p[0]); break;
          case 2: { int16_t y; std::memcpy(&y, p, 2); x = y; break; }
          case 4: { int32_t y; std::memcpy(&y, p, 4); x = y; break; }
          default: std::memcpy(&x, p, 8); break;
        }
        p += int_w;
        char b[24];
        const auto r = std::to_chars(b, b + sizeof b, x);
        out.append(b, static_cast<size_t>(r.ptr - b));
      } else {
        // CHAR items are their bytes without trailing blanks (what the
        // CHAR output gives); other types go through their output.
        std::string tmp;
        const char *tp;
        size_t tl;
        const int32_t n = fixed ? ei.typlen : arr_rd32(p);
        const char *d = fixed ? p : p + 4;
        p = d + n;
        if (eid == TID_CHAR) {
          tp = d;
          tl = static_cast<size_t>(n);
          while (tl > 0 && (tp[tl - 1] == ' ' || tp[tl - 1] == 0)) --tl;
        } else {
          var_set_bytes(&v, d, static_cast<uint32_t>(n));
          tmp = elem_text(ei, &v);
          tp = tmp.data();
          tl = tmp.size();
        }
        if (needs_quotes(tp, tl, delim)) {
          out += '"';
          for (size_t i = 0; i < tl; i++) {
            if (tp[i] == '"' || tp[i] == '\\') out += '\\';
            out += tp[i];
          }
          out += '"';
        } else {
          out.append(tp, tl);
        }
      }
      int j = ndim - 1;
      for (; j >= 0; j--) {
        if (++idx[j] < dims[j]) {
          out += delim;
          break;
        }
        idx[j] = 0;
        out += '}';
      }
      if (j >= 0) out.append(static_cast<size_t>(ndim - 1 - j), '{');
    }
  } catch (...) {
    var_free(&v);
    throw;
  }
  var_free(&v);
}

char *arr_record_text(const char *a, int32_t *len) {
  std::string out;
  arr_text_build(a, out);
  char *r = static_cast<char *>(mc_alloc(curr_mem(), out.size() + 2));
  std::memcpy(r, out.data(), out.size());
  r[out.size()] = r[out.size() + 1] = '\0';
  if (len) *len = static_cast<int32_t>(out.size());
  return r;
}

void array_to_str(ZPVar *v, ZPVar *result) {
  const char *a = arr_of(v);
  if (!a) {
    var_set_null(result);
    return;
  }
  int32_t n = 0;
  char *t = arr_record_text(a, &n);
  var_set_bytes(result, t, static_cast<uint32_t>(n));
  mc_free(t);
}

void cast_any_array_to_str(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  ZPVar tmp{};
  array_to_str(src, &tmp);
  var_move(result, &tmp);
}

// Contract: the change-record literal of an array: a 32-bit length m at the
// cursor, then m bytes of the array's stored image; the image is checked,
// written as its text form (converted from UTF-8 to the database's set) in
// single quotes with inner quotes doubled, and the cursor moves past the
// 4 + m bytes. The length argument is not used.
void modify_array(XString *out, const char **cursor, int) {
  int32_t m = 0;
  std::memcpy(&m, *cursor, 4);
  if (m < 0) m = 0;
  char *blk = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(m) + ARR_SPARE));
  std::memcpy(blk, *cursor + 4, static_cast<size_t>(m));
  *cursor += 4 + static_cast<size_t>(m);
  std::string text;
  try {
    arr_check_record(blk, m);
    arr_text_build(blk, text);
  } catch (...) {
    mc_free(blk);
    throw;
  }
  mc_free(blk);
  const CharSet *db = str_db_cset();
  const char *p = text.data();
  int n = static_cast<int>(text.size());
  char *conv = nullptr;
  if (db != nullptr && n > 0 && !cset_same_encoding(db, &zp_charset_utf8_general_ci)) {
    conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, db, p, n, &n);
    p = conv;
  }
  *out += "'";
  const char *run = p;
  for (int i = 0; i < n; i++)
    if (p[i] == '\'') {
      out->append(run, static_cast<size_t>(p + i + 1 - run));
      *out += "'";
      run = p + i + 1;
    }
  out->append(run, static_cast<size_t>(p + n - run));
  *out += "'";
  if (conv != nullptr) mc_free(conv);
}
