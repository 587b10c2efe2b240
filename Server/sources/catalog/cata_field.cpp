// Typed access to the columns of system-table rows: getters over the current
// row of a catalog cursor, init_record, and setters over a record of a
// system table. Columns are named; the name rule is the catalog's (see
// cata_col_no).
#include <cstdint>
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/record.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/zpvar.h"

// Contract: the table's columns in column order, first match wins; names
// compare by cata_name_cmp (ASCII case folded while g_cata_caps is set).
// Pseudo columns are not columns here.
int cata_col_no(const Table *t, const char *name) {
  if (t == nullptr || name == nullptr) return -1;
  for (int i = 0; i < t->field_num; i++)
    if (t->fields[i].name != nullptr && cata_name_cmp(t->fields[i].name, name) == 0) return i;
  return -1;
}

namespace {

// Mark of a cell assigned by a setter (second flag byte).
constexpr uint8_t kAssigned = 0x02;
// Loads of a large object that keep failing with errors of levels 1 to 3
// are repeated this many times before the error passes on.
constexpr int kClobRetries = 3;

// The cell of the named column in the cursor's current row; null when the
// cursor has no current row yet (read as NULL). An unknown column raises 654;
// the cursor stays intact for its owner to free.
const ZPVar *cell_of(CScan *s, const char *name) {
  int c = cata_col_no(s->table, name);
  if (c < 0) zp_raise(ZP_ERROR, ERR_REL_NO_FIELD, s->table->name, name != nullptr ? name : "");
  ZPVar *vals = s->values();
  return vals != nullptr ? &vals[c] : nullptr;
}

bool null_cell(const ZPVar *v) { return v == nullptr || var_is_null(v); }

template <class T>
T inline_val(CScan *s, const char *name) {
  const ZPVar *v = cell_of(s, name);
  if (null_cell(v)) return T{};
  T x;
  std::memcpy(&x, v->val.bytes, sizeof x);
  return x;
}

// A copy of n bytes with a NUL byte after them in the current context.
char *dup_bytes(const char *p, size_t n) {
  char *out = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  if (n) std::memcpy(out, p, n);
  out[n] = 0;
  return out;
}

// Stores n bytes into a cleared cell: inline up to 8, else in a new owned
// buffer of n + 1 bytes followed by a NUL byte.
void put_bytes(ZPVar *v, const void *p, size_t n) {
  if (n <= 8) {
    if (n) std::memcpy(v->val.bytes, p, n);
  } else {
    v->buf = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
    std::memcpy(v->buf, p, n);
    v->buf[n] = 0;
    v->cap = static_cast<uint32_t>(n + 1);
    v->val.ptr = v->buf;
    v->flags |= VAR_BYPTR;
  }
  v->len = static_cast<uint32_t>(n);
  v->flags |= VAR_NOTNULL;
}

// The cell of the named column of rec, cleared whole; 308 for an unknown
// column, before the record is touched.
ZPVar *set_cell(Record *rec, Table *t, const char *name) {
  int c = cata_col_no(t, name);
  if (c < 0 || c >= rec->col_num)
    zp_raise(ZP_SYSEX, SYS_COL_NOFOUND, t != nullptr ? t->name : "", name != nullptr ? name : "");
  ZPVar *v = &rec->cols[c];
  std::memset(static_cast<void *>(v), 0, sizeof *v);
  return v;
}

template <class T>
void set_inline(Record *rec, Table *t, const char *name, T x) {
  ZPVar *v = set_cell(rec, t, name);
  put_bytes(v, &x, sizeof x);
  v->flags2 |= kAssigned;
}

// A large-object descriptor of kind over len bytes at p, held by the cell.
void put_blob(ZPVar *v, uint32_t kind, const char *p, uint32_t len) {
  auto *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(b, kind);
  b->len = len;
  b->ref.ptr = const_cast<char *>(p);
  v->val.ptr = b;
  v->len = sizeof(Blob);
  v->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
  v->flags2 = VAR2_OWNS_OBJ;
}

}  // namespace

// ---- getters ---------------------------------------------------------------------

int get_field_len(CScan *s, const char *name) {
  const ZPVar *v = cell_of(s, name);
  return null_cell(v) ? 0 : static_cast<int>(v->len);
}

char get_field_char(CScan *s, const char *name) {
  const ZPVar *v = cell_of(s, name);
  if (null_cell(v) || v->len == 0) return 0;
  return var_data(v)[0];
}

char *get_field_str(CScan *s, const char *name) {
  const ZPVar *v = cell_of(s, name);
  if (null_cell(v)) return nullptr;
  return dup_bytes(var_data(v), v->len);
}

const void *get_field_bin(CScan *s, const char *name) {
  const ZPVar *v = cell_of(s, name);
  if (null_cell(v)) return nullptr;
  return var_data(v);
}

// Contract: the stored large-object reference of the column is loaded into
// a temporary cell (a failure of level 1 to 3 is repeated at once, at most
// kClobRetries times, then passed on), copied with a NUL byte after it into
// the current context, and the temporary cell released.
char *get_field_clob(CScan *s, const char *name) {
  const ZPVar *v = cell_of(s, name);
  if (null_cell(v)) return nullptr;
  // A descriptor kept in the row (with its in-line bytes) may lie at any
  // byte offset of the row image: it is read from an aligned copy.
  const char *cell = var_data(v);
  char *aligned = nullptr;
  if (reinterpret_cast<uintptr_t>(cell) % alignof(Blob) != 0) {
    aligned = static_cast<char *>(mc_alloc0(curr_mem(), v->len < sizeof(Blob) ? sizeof(Blob) : v->len));
    std::memcpy(aligned, cell, v->len);
    cell = aligned;
  }
  struct AlignedFree {
    char *p;
    ~AlignedFree() {
      if (p) mc_free(p);
    }
  } aligned_free{aligned};
  const auto *ref = reinterpret_cast<const Blob *>(cell);
  ZPVar tmp{};
  for (int attempt = 0;; attempt++) {
    try {
      load_lob_data(ref, &tmp);
      break;
    } catch (const ZPEx1 &) {
      var_free(&tmp);
      tmp = ZPVar{};
      if (attempt >= kClobRetries) throw;
    }
  }
  char *out = nullptr;
  try {
    out = dup_bytes(var_is_null(&tmp) ? "" : var_data(&tmp), var_is_null(&tmp) ? 0 : tmp.len);
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
  return out;
}

bool get_field_bool(CScan *s, const char *name) { return inline_val<uint8_t>(s, name) != 0; }
int8_t get_field_i1(CScan *s, const char *name) { return inline_val<int8_t>(s, name); }
int16_t get_field_i2(CScan *s, const char *name) { return inline_val<int16_t>(s, name); }
int32_t get_field_i4(CScan *s, const char *name) { return inline_val<int32_t>(s, name); }
int32_t get_field_oid(CScan *s, const char *name) { return inline_val<int32_t>(s, name); }
int64_t get_field_i8(CScan *s, const char *name) { return inline_val<int64_t>(s, name); }
float get_field_r4(CScan *s, const char *name) { return inline_val<float>(s, name); }
double get_field_r8(CScan *s, const char *name) { return inline_val<double>(s, name); }

bool cata_test_null(CScan *s, const char *name) { return null_cell(cell_of(s, name)); }

// ---- records ---------------------------------------------------------------------

// Contract: rec gets the table's column count and a copy of every column of
// the current row (objects deep-copied, longer values in owned buffers of
// the current context); no cell is marked assigned, so a later update keeps
// whatever the setters leave alone.
void init_record(Record *rec, CScan *s) {
  const int n = s->table->field_num;
  rec->col_num = static_cast<int16_t>(n);
  std::memset(static_cast<void *>(rec->cols), 0, sizeof(ZPVar) * static_cast<size_t>(n));
  const ZPVar *vals = s->values();
  if (vals == nullptr) return;
  for (int i = 0; i < n; i++) {
    const ZPVar *src = &vals[i];
    ZPVar *dst = &rec->cols[i];
    if (var_is_null(src)) continue;
    if (src->flags & VAR_OBJECT) {
      var_copy(dst, src);  // a deep copy the cell owns
      continue;
    }
    put_bytes(dst, var_data(src), src->len);
  }
}

// ---- setters ---------------------------------------------------------------------

void set_field_i8(Record *rec, Table *t, const char *name, long long v) { set_inline<int64_t>(rec, t, name, v); }
void set_field_i4(Record *rec, Table *t, const char *name, int v) { set_inline<int32_t>(rec, t, name, v); }
void set_field_oid(Record *rec, Table *t, const char *name, int v) { set_inline<int32_t>(rec, t, name, v); }
void set_field_i2(Record *rec, Table *t, const char *name, short v) { set_inline<int16_t>(rec, t, name, v); }
void set_field_bool(Record *rec, Table *t, const char *name, signed char v) { set_inline<int8_t>(rec, t, name, v); }
void set_field_i1(Record *rec, Table *t, const char *name, signed char v) { set_inline<int8_t>(rec, t, name, v); }
void set_field_r4(Record *rec, Table *t, const char *name, float v) { set_inline<float>(rec, t, name, v); }
void set_field_r8(Record *rec, Table *t, const char *name, double v) { set_inline<double>(rec, t, name, v); }

void set_field_char(Record *rec, Table *t, const char *name, const char *p) {
  ZPVar *v = set_cell(rec, t, name);
  if (p != nullptr) put_bytes(v, p, 1);
  v->flags2 |= kAssigned;
}

void set_field_str(Record *rec, Table *t, const char *name, const char *s) {
  ZPVar *v = set_cell(rec, t, name);
  if (s != nullptr) put_bytes(v, s, std::strlen(s));
  v->flags2 |= kAssigned;
}

// Contract: the text is converted from the session's database character set
// to UTF-8 into a temporary block, stored like set_field_str, and the
// temporary block freed.
void set_field_dbstr(Record *rec, Table *t, const char *name, const char *s) {
  ZPVar *v = set_cell(rec, t, name);
  if (s != nullptr) {
    int len = 0;
    char *conv = strconv(curr_mem(), str_db_cset(), &zp_charset_utf8_general_ci, s, static_cast<int>(std::strlen(s)),
                         &len);
    try {
      put_bytes(v, conv, static_cast<size_t>(len));
    } catch (...) {
      mc_free(conv);
      throw;
    }
    mc_free(conv);
  }
  v->flags2 |= kAssigned;
}

void set_field_data(Record *rec, Table *t, const char *name, const void *data, int len) {
  ZPVar *v = set_cell(rec, t, name);
  if (data != nullptr && len > 0) put_bytes(v, data, static_cast<size_t>(len));
  v->flags2 |= kAssigned;
}

// Contract: the text is converted from the session's client character set
// to UTF-8 into a new block of the current context; the cell holds an owned
// descriptor over it (released with the value).
void set_field_clob(Record *rec, Table *t, const char *name, const char *s) {
  ZPVar *v = set_cell(rec, t, name);
  if (s != nullptr) {
    int len = 0;
    char *conv = strconv(curr_mem(), str_client_cset(), &zp_charset_utf8_general_ci, s,
                         static_cast<int>(std::strlen(s)), &len);
    uint32_t kind = conv == s ? LOB_BORROWED : LOB_OWNED;
    try {
      put_blob(v, kind, conv, static_cast<uint32_t>(len));
    } catch (...) {
      if (conv != s) mc_free(conv);
      throw;
    }
  }
  v->flags2 |= kAssigned;
}

// Contract: a borrowed descriptor over the caller's own text; the caller
// keeps the text alive until the record has been written.
void set_field_clob1(Record *rec, Table *t, const char *name, const char *s) {
  ZPVar *v = set_cell(rec, t, name);
  if (s != nullptr) put_blob(v, LOB_BORROWED, s, static_cast<uint32_t>(std::strlen(s)));
  v->flags2 |= kAssigned;
}
