// Reading the parameter block of a client request.
#include "net/reqparam.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "types/bits/bit_value.h"
#include "types/datetime/dt_type.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"

namespace {

int16_t be16(const char *p) {
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
  // rest of the result: FF FE gives 0xFFFE, which the cast turns into -2.
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<int16_t>(u[0] << 8 | u[1]);
}

int32_t be32(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<int32_t>(static_cast<uint32_t>(u[0]) << 24 | static_cast<uint32_t>(u[1]) << 16 |
                              static_cast<uint32_t>(u[2]) << 8 | u[3]);
}

int64_t be64(const char *p) {
  // The low half is cast to uint32_t before widening. As a signed value, a low half of 0x80000000
  // would widen with all upper bits set and overwrite the high half in the OR.
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(be32(p))) << 32 |
                              static_cast<uint32_t>(be32(p + 4)));
}

int16_t read_i16(DBC *dbc) {
  char b[2];
  dbc_read(dbc, b, 2);
  return be16(b);
}

int32_t read_i32(DBC *dbc) {
  char b[4];
  dbc_read(dbc, b, 4);
  return be32(b);
}

// Reads n bytes into a buffer that grows with the bytes read, at most
// kReadStep at a time, so that a declared length is never trusted ahead of
// the bytes themselves. The buffer has two spare bytes at the end.
constexpr int64_t kReadStep = 1 << 20;

char *read_grown(DBC *dbc, int64_t n, char *buf, int64_t *cap) {
  int64_t got = 0;
  while (got < n) {
    int64_t k = n - got < kReadStep ? n - got : kReadStep;
    // The test runs before each step, so the buffer grows one step at a time. For n of 2.5 MiB
    // from no buffer, it is sized for 1, 2 and then 2.5 MiB, plus the two spare bytes each time.
    if (got + k + 2 > *cap) {
      int64_t want = got + k + 2;
      buf = static_cast<char *>(buf ? mc_realloc(mc_owner(buf), buf, (size_t)want) : mc_alloc(curr_mem(), (size_t)want));
      *cap = want;
    }
    dbc_read(dbc, buf + got, (int)k);
    got += k;
  }
  // Reached without a buffer only when n is 0 and none was passed in; the caller still gets a real
  // pointer and a matching capacity.
  if (!buf) {
    buf = static_cast<char *>(mc_alloc(curr_mem(), 16));
    *cap = 16;
  }
  return buf;
}

// Makes room for at least n parameter records; the array grows with the
// records actually read (doubling, from a small start).
ZPParam *grow_params(ZPParam *params, int64_t *cap, int64_t n, int64_t total) {
  // A larger request may move the array, so callers must take the returned pointer and derive
  // record pointers again after each call.
  if (n <= *cap) return params;
  int64_t want = *cap ? *cap * 2 : 16;
  if (want < n) want = n;
  // Doubling stops at the declared total: with a total of 40 the capacities run 16, 32, 40. A
  // total of 0 gives 0 records, and the extra byte below keeps the allocation from being empty.
  if (want > total) want = total;
  size_t bytes = (size_t)want * sizeof(ZPParam) + 1;
  ZPParam *p = static_cast<ZPParam *>(params ? mc_realloc(mc_owner(params), params, bytes) : mc_alloc(curr_mem(), bytes));
  // Only the new tail is cleared. Readers rely on it: a parameter without a name or a value keeps
  // the null name and NULL value set here.
  std::memset(static_cast<void *>(p + *cap), 0, (size_t)(want - *cap) * sizeof(ZPParam));
  *cap = want;
  return p;
}

int read_bulk_rows(DBC *dbc, int groups, int per_group, ZPParam **params, int64_t *cap, int64_t *unmapped);

const CharSet *client_cset(DBC *dbc) {
  return dbc->sess_cset ? dbc->sess_cset : &zp_charset_utf8_general_ci;
}

// The name shown in the length error of each accepted parameter type.
const char *param_type_name(int32_t id) {
  // Types of any length have no entry because their length check cannot fail. A type given a fixed
  // length in param_fixed_len needs a name here, or its error text starts blank.
  switch (id) {
    case 1: return "NULL";
    case 2: return "BOOLEAN";
    case 3: return "TINYINT";
    case 4: return "SMALLINT";
    case 5: return "INTEGER";
    case 6: return "BIGINT";
    case 8: return "FLOAT";
    case 9: return "DOUBLE";
    case 10: return "DATE";
    case 11: return "TIME";
    case 12: return "TIME WITH TIME ZONE";
    case 13: return "DATETIME";
    case 14: return "DATETIME WITH TIME ZONE";
    case 15: return "INTERVAL YEAR";
    case 16: return "INTERVAL YEAR TO MONTH";
    case 17: return "INTERVAL MONTH";
    case 18: return "INTERVAL DAY";
    case 19: return "INTERVAL DAY TO HOUR";
    case 20: return "INTERVAL HOUR";
    case 21: return "INTERVAL DAY TO MINUTE";
    case 22: return "INTERVAL HOUR TO MINUTE";
    case 23: return "INTERVAL MINUTE";
    case 24: return "INTERVAL DAY TO SECOND";
    case 25: return "INTERVAL HOUR TO SECOND";
    case 26: return "INTERVAL MINUTE TO SECOND";
    case 27: return "INTERVAL SECOND";
    case 48: return "POINT";
    case 51: return "BOX";
    case 53: return "POLYGON";
    case 55: return "POLYGON";
    case 1008: return "REFCURSOR";
    default: return "";
  }
}

// The fixed length of a fixed-size parameter type (0 or this length are
// accepted); -1 for a type of any length; -2 for 53 and 55; -3 refused.
int param_fixed_len(int32_t id) {
  switch (id) {
    case 1: case 1008: return 0;
    case 2: case 3: return 1;
    case 4: return 2;
    case 5: case 8: case 10: case 11: return 4;
    case 6: case 9: case 13: return 8;
    case 12: return 6;
    case 14: return 10;
    case 48: return 16;
    case 51: return 32;
    case 53: case 55: return -2;
    case 30: case 32: case 33: case 34: case 44: case 62: case 63: return -1;
    default:
      // These two ranges must agree with store_param_value, which reads 4 bytes for 15 to 23 and 8
      // bytes for 24 to 27 without looking at the length again.
      if (id >= 15 && id <= 23) return 4;
      if (id >= 24 && id <= 27) return 8;
      return -3;
  }
}

void set_inline(ZPVar *v, const void *p, uint32_t n) {
  // Clearing the cell first leaves the bytes past n zero for short values. Callers pass at most 8
  // bytes.
  v->val.i8 = 0;
  std::memcpy(v->val.bytes, p, n);
  v->len = n;
  v->flags = VAR_NOTNULL;
}

// Four big-endian doubles to host order.
void doubles_to_host(char *dst, const char *src, int count) {
  for (int i = 0; i < count; ++i) {
    // The value is swapped as a 64-bit integer, so the bit pattern of the double is kept exactly;
    // memcpy then writes it without needing dst to be aligned.
    int64_t x = be64(src + 8 * i);
    std::memcpy(dst + 8 * i, &x, 8);
  }
}

void set_lob(ZPVar *v, const char *data, uint32_t len) {
  var_set_blob(v, blob_new_owned(curr_mem(), data, len, 4));
}

// Whether a DATETIME (or the local time of a DATETIME WITH TIME ZONE) lies
// between the type's first value and the last printable one.
bool dt_param_ok(int64_t us) { return us >= DT_MIN && us <= DT_PRINT_MAX; }

// The first error of a block's values, kept until the block is read.
void note_err(int *first, int err) {
  if (*first == 0) *first = err;
}

// Raises the first error of the values once the block is read: 1449 with
// the character the database's set cannot hold.
[[noreturn]] void raise_value_err(int bad, int64_t unmapped) {
  // The character is reported only if the unmapped text was the first error. When another error
  // came earlier, bad holds that one and the plain raise below is used.
  if (bad == ERR_CHAR_UNMAPPED && unmapped >= 0) raise_char_unmapped(unmapped, str_db_cset());
  zp_raise(ZP_ERROR, bad);
  __builtin_unreachable();
}

}  // namespace

bool param_len_ok(int32_t type_id, int32_t d) {
  int fixed = param_fixed_len(type_id);
  switch (fixed) {
    case -3: return false;
    case -1: return true;
    // Zero or a negative length means no value. From 1 to 31 is refused because storing these
    // types reads four doubles, 32 bytes, from the start of the data.
    case -2: return d < 1 || d > 31;
    default: return d == 0 || d == fixed;
  }
}

void pre_check_data_len(DBC *dbc, const ZPParam *p) {
  // Tested first because param_len_ok also returns false for a refused type, which would then be
  // reported as a length error with an empty name.
  if (param_fixed_len(p->type_id) == -3) net_error(dbc, "unsupported batch processing type");
  if (param_len_ok(p->type_id, p->data_len)) return;
  char text[256];
  // For type 5 with length 3, which is neither 0 nor 4, the text is "INTEGER type length error".
  std::snprintf(text, sizeof text, "%s %s", param_type_name(p->type_id), "type length error");
  net_error(dbc, text);
}

int store_param_value(DBC *dbc, ZPParam *p, const char *data, int len, int64_t *unmapped) {
  ZPVar *v = &p->value;
  // Cleared before anything can fail, so each error return below leaves a NULL cell. The
  // fixed-size cases trust that pre_check_data_len has already passed the length.
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  if (len <= 0) return 0;
  uint32_t n = static_cast<uint32_t>(len);
  int32_t id = p->type_id;
  switch (id) {
    case 2: case 3:
      set_inline(v, data, 1);
      return 0;
    case 4: {
      int16_t x = be16(data);
      set_inline(v, &x, 2);
      return 0;
    }
    case 5: case 8: case 10: case 11:
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: {
      int32_t x = be32(data);
      if (id == 10 && (x < DATE_MIN || x > DATE_PRINT_MAX)) return ERR_DATA_LEN;
      if (id == 11 && (x < 0 || x > TIME_MAX_MS)) return ERR_DATA_LEN;
      set_inline(v, &x, 4);
      return 0;
    }
    case 6: case 9: case 13: case 24: case 25: case 26: case 27: {
      int64_t x = be64(data);
      if (id == 13 && !dt_param_ok(x)) return ERR_DATA_LEN;
      set_inline(v, &x, 8);
      return 0;
    }
    case 12: {
      char b[6];
      // The two fields are swapped separately, since the 6 bytes are a 4-byte time followed by a
      // 2-byte zone and not one number.
      int32_t t = be32(data);
      int16_t z = be16(data + 4);
      std::memcpy(b, &t, 4);
      std::memcpy(b + 4, &z, 2);
      set_inline(v, b, 6);
      return 0;
    }
    case 14: {
      char b[10];
      int64_t t = be64(data);
      int16_t z = be16(data + 8);
      // The stored time must itself be within the type, and then the local time, t plus z minutes,
      // must be printable. With z of 120, a t one hour before DT_PRINT_MAX is refused.
      if (t < DT_MIN || t > DT_MAX || !dt_param_ok(t + z * DT_USECS_PER_MIN)) return ERR_DATA_LEN;
      std::memcpy(b, &t, 8);
      std::memcpy(b + 8, &z, 2);
      var_set_bytes(v, b, 10);  // owned buffer of 11 bytes, byte 10 zero
      return 0;
    }
    case 48: case 51: {
      char b[32];
      doubles_to_host(b, data, id == 48 ? 2 : 4);
      var_set_bytes(v, b, id == 48 ? 16 : 32);
      return 0;
    }
    case 53: case 55: {
      Blob *b = blob_new_owned(curr_mem(), data, n, 4);
      // The descriptor is made with all n bytes, then its first 32 are rewritten in host order;
      // whatever follows them stays as the client sent it.
      doubles_to_host(b->ref.ptr, data, 4);
      var_set_blob(v, b);
      return 0;
    }
    case 30: {
      // All trailing zero bytes are dropped, so 'a' 'b' 0 0 is stored as two characters. A value
      // of nothing but zeros is how an empty string arrives, since length 0 already means NULL.
      int m = len;
      while (m > 0 && data[m - 1] == 0) --m;
      if (m == 0) {
        if (!dbc->empty_str_as_null) SetStr(v, "", 0);
        return 0;
      }
      const CharSet *cl = client_cset(dbc), *db = str_db_cset();
      // The text is checked in the client's own set before the encodings are compared, so
      // undecodable bytes are refused even when no conversion is needed.
      if (!str_well_formed(cl, data, static_cast<size_t>(m))) return ERR_CHAR_INCOMPLETE;
      if (cset_same_encoding(cl, db)) {
        SetStr(v, data, m);
        return 0;
      }
      if (int64_t wc = str_first_unmapped(cl, db, data, static_cast<size_t>(m)); wc >= 0) {
        // Only the first such character of the block is kept; later ones find *unmapped already
        // set.
        if (unmapped != nullptr && *unmapped < 0) *unmapped = wc;
        return ERR_CHAR_UNMAPPED;
      }
      int out = 0;
      char *conv = strconv(curr_mem(), cl, db, data, m, &out);
      SetStr(v, conv, out);
      // The converted text is a temporary. The error returns above come before it is allocated, so
      // they have nothing to free.
      mc_free(conv);
      return 0;
    }
    case 32: {
      // A single zero byte stands for an empty value as opposed to NULL. Unlike type 30, other
      // trailing zeros are kept and empty_str_as_null is not consulted.
      if (n == 1 && data[0] == 0) {
        set_lob(v, nullptr, 0);
        return 0;
      }
      const CharSet *cl = client_cset(dbc), *db = str_db_cset();
      if (!str_well_formed(cl, data, n)) return ERR_CHAR_INCOMPLETE;
      // Two records of one encoding hold the same bytes: no conversion.
      if (cset_same_encoding(cl, db)) {
        set_lob(v, data, n);
        return 0;
      }
      if (int64_t wc = str_first_unmapped(cl, db, data, n); wc >= 0) {
        if (unmapped != nullptr && *unmapped < 0) *unmapped = wc;
        return ERR_CHAR_UNMAPPED;
      }
      int out = 0;
      char *conv = strconv(curr_mem(), cl, db, data, len, &out);
      set_lob(v, conv, static_cast<uint32_t>(out));
      mc_free(conv);
      return 0;
    }
    case 34:
      if (n == 1 && data[0] == 0)
        set_lob(v, nullptr, 0);
      else
        set_lob(v, data, n);
      return 0;
    case 62: case 63:
      // A bit string is used as it comes, so its count and bytes must agree.
      if (!bit_value_ok(data, n)) return ERR_DATA_FORMAT;
      var_set_bytes(v, data, n);
      return 0;
    case 44: {
      // The client's handle: the first 8 bytes (zero-filled when shorter).
      Blob *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
      blob_set_kind(b, LOB_CLIENT);
      std::memcpy(b->ref.data, data, n < 8 ? n : 8);
      var_set_blob(v, b);
      return 0;
    }
    default:
      // Of the types that pass the length check, only 33 gets here with data; 1 and 1008 may
      // declare no length but 0 and have returned at the top.
      var_set_bytes(v, data, n);
      return 0;
  }
}

ZPParam *net_read_params(DBC *dbc, int *per_group, int *groups) {
  int32_t c = read_i32(dbc);
  if (c == 0) {
    *per_group = *groups = 0;
    return nullptr;
  }
  if (c < 0) zp_raise(ZP_NETER, ERR_CMD_PARAM_NUM, "the number of parameter groups is too large");
  // The high 16 bits count the groups and the low 16 the parameters of each: 0x00030002 is three
  // groups of two. A high half of 0 means one group.
  int g = c >> 16;
  if (g == 0) g = 1;
  int np = c & 0xFFFF;
  *groups = g;
  *per_group = np;
  // Both limits are tested before the record array is allocated or any description is read.
  if (np > prepare_param_num || static_cast<int64_t>(g) * np > REQ_MAX_PARAM_TOTAL)
    zp_raise(ZP_NETER, ERR_CMD_PARAM_NUM, "too many parameter");
  int64_t count = static_cast<int64_t>(g) * np, cap = 0;
  ZPParam *params = grow_params(nullptr, &cap, 1, count);
  const CharSet *cl = client_cset(dbc);
  int bad = 0;
  int64_t unmapped = -1;
  for (int i = 0; i < np; ++i) {
    params = grow_params(params, &cap, i + 1, count);
    ZPParam *p = &params[i];
    int16_t nl = read_i16(dbc);
    if (nl > 0) {
      // The extra byte leaves room for a terminator when the client sent none.
      char *raw = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(nl) + 1));
      dbc_read(dbc, raw, nl);
      int m = nl;
      if (raw[m - 1] == 0) --m;  // the client's own terminator
      raw[m] = 0;
      if (m == 0) {
        p->name = raw;
      } else if (!str_well_formed(cl, raw, static_cast<size_t>(m))) {
        note_err(&bad, ERR_CHAR_INCOMPLETE);
        // The undecodable name is kept as it came and the error only noted, so that the remaining
        // parameters are still read from the connection.
        p->name = raw;
      } else {
        p->name = strconv(curr_mem(), cl, &zp_charset_utf8_general_ci, raw, m, nullptr);
        mc_free(raw);
      }
    }
    p->direction = read_i16(dbc);
    p->type_id = read_i16(dbc);
    p->data_len = read_i32(dbc);
    // Runs before the value is read, so a length that does not fit the type is refused without
    // taking its bytes.
    pre_check_data_len(dbc, p);
    if (p->data_len > 0) {
      int64_t dcap = 0;
      char *data = read_grown(dbc, p->data_len, nullptr, &dcap);
      note_err(&bad, store_param_value(dbc, p, data, p->data_len, &unmapped));
      // The buffer goes at once, so store_param_value must not leave the value pointing into it.
      mc_free(data);
    }
  }
  // Called even when an error is already noted, because the rows are still waiting on the
  // connection. The array is passed by address since growing may move it.
  if (g > 1) note_err(&bad, read_bulk_rows(dbc, g, np, &params, &cap, &unmapped));
  if (bad) raise_value_err(bad, unmapped);
  return params;
}

void read_bulk_params(DBC *dbc, int groups, int per_group, ZPParam *params) {
  // The capacity is the full record count, so the rows never make the array grow and the caller's
  // pointer stays valid.
  int64_t cap = static_cast<int64_t>(groups) * per_group;
  int64_t unmapped = -1;
  int bad = read_bulk_rows(dbc, groups, per_group, &params, &cap, &unmapped);
  if (bad) raise_value_err(bad, unmapped);
}

namespace {

// The bulk rows; the record array grows (through *params, *pcap) with the
// values actually read. Returns the first value error (0 for none); the
// rows are read to their end all the same.
int read_bulk_rows(DBC *dbc, int groups, int per_group, ZPParam **pparams, int64_t *pcap, int64_t *unmapped) {
  int64_t total = static_cast<int64_t>(groups) * per_group;
  // The first group is already in the array. With 3 groups of 2, total is 6 and due is 4, and
  // values 0 to 3 go to records 2 to 5.
  int64_t due = total - per_group;
  int64_t j = 0;
  char *buf = nullptr;
  int64_t cap = 0;
  // From protocol 301 on, each value carries its own type byte; before that it takes the type of
  // the first group's parameter.
  bool typed = dbc->proto_ver >= 301;
  int bad = 0;
  while (j < due) {
    int32_t blen = read_i32(dbc);
    if (blen < 0) net_error(dbc, "bulk parameter block length error");
    buf = read_grown(dbc, blen, buf, &cap);
    // read_grown leaves only two spare bytes and four are cleared below: a new buffer for a block
    // of 100 has 102 bytes and is enlarged to 104.
    if (cap < (int64_t)blen + 4) {
      buf = static_cast<char *>(mc_realloc(mc_owner(buf), buf, (size_t)blen + 4));
      cap = (int64_t)blen + 4;
    }
    std::memset(buf + blen, 0, 4);
    int32_t pos = 0;
    while (pos < blen) {
      if (j >= due) net_error(dbc, "actual parameter number greater than header parameter number");
      ZPParam *params = *pparams = grow_params(*pparams, pcap, per_group + j + 1, total);
      // Taken after the growth above, which may have moved the records. With 2 per group, value 3
      // follows record 1 and fills record 5. The divisor cannot be 0 here, as due would then be 0
      // too.
      const ZPParam *first = &params[j % per_group];
      ZPParam *p = &params[per_group + j];
      // The pointer is shared with the first group's record, so the name has one allocation for
      // all groups.
      p->name = first->name;
      p->direction = first->direction;
      if (typed) {
        // The byte is signed, so 0x80 and above become negative ids, which pre_check_data_len
        // refuses.
        p->type_id = static_cast<int8_t>(buf[pos]);
        ++pos;
      } else {
        p->type_id = first->type_id;
      }
      // Every value lies whole inside its block.
      if (blen - pos < 4) net_error(dbc, "bulk parameter block length error");
      p->data_len = be32(buf + pos);
      pos += 4;
      pre_check_data_len(dbc, p);
      if (p->data_len > 0) {
        // Compared with what is left of the block; adding the length to pos could overflow when a
        // huge length is declared.
        if (p->data_len > blen - pos) net_error(dbc, "bulk parameter block length error");
        note_err(&bad, store_param_value(dbc, p, buf + pos, p->data_len, unmapped));
        pos += p->data_len;
      } else {
        // Needed because read_bulk_params is handed an array from its caller, whose records this
        // code has not cleared.
        std::memset(static_cast<void *>(&p->value), 0, sizeof(ZPVar));
      }
      ++j;
    }
  }
  // One buffer serves all blocks and is freed once here; it is still null when there were no rows
  // to read.
  if (buf) mc_free(buf);
  return bad;
}

}  // namespace
