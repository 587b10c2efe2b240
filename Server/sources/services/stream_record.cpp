// Stream rows into records (see the header).
#include "services/stream_record.h"

#include <cstdint>
#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/sysvars.h"
#include "storage/record.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

void sr_empty_cells(Record *rec) {
  for (int i = 0; i < rec->col_num; i++) {
    var_free(&rec->cols[i]);
    std::memset(&rec->cols[i], 0, sizeof(ZPVar));
  }
}

bool sr_is_null_word(const char *p, int len) {
  return len == 4 && (p[0] | 0x20) == 'n' && (p[1] | 0x20) == 'u' && (p[2] | 0x20) == 'l' && (p[3] | 0x20) == 'l';
}

// Puts the byte behind a field back however its conversion ends.
struct ByteBack {
  char *at;
  char kept;
  explicit ByteBack(char *p) : at(p), kept(*p) { *p = 0; }
  ~ByteBack() { *at = kept; }
  ByteBack(const ByteBack &) = delete;
  ByteBack &operator=(const ByteBack &) = delete;
};

// Converts the len bytes at p (NUL behind them) into cell by the column's
// type; NULL for an empty field, the word NULL, or a type without import.
void sr_convert(const Field &f, char *p, int len, int mode, ZPVar *cell) {
  if (len == 0 || sr_is_null_word(p, len)) return;
  if (f.type == nullptr || f.type->import == nullptr) return;
  f.type->import(p, f.scale, len, mode, cell);
}

bool sr_mismatch(char *row, char *end) {
  if (stream_import_error == 0) zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
  if (stream_import_error == 1) {
    ByteBack nul(end);
    reg_sys_trace("IMPORT_ERROR", "error data: %s", row);
  }
  return false;
}

bool sr_text(Table *t, char *row, int len, char sep, Record *rec) {
  char *pos = row;
  char *const end = row + len;
  auto next_sep = [&]() { return static_cast<char *>(std::memchr(pos, sep, static_cast<size_t>(end - pos))); };
  char *s = next_sep();
  int walked = 0;
  int taken = 0;
  for (int i = 0; i < t->field_num && i < rec->col_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted) {
      walked++;
      continue;
    }
    if (s == nullptr) break;
    const int flen = static_cast<int>(s - pos);
    {
      ByteBack nul(s);
      sr_convert(f, pos, flen, 1, &rec->cols[i]);
    }
    pos = s + 1;
    s = next_sep();
    walked++;
    taken++;
  }
  // Fields left behind the last one taken: each still ends with a
  // separator; bytes after the last separator are a field without one.
  int rest = 0;
  for (char *q = pos; q < end; q++)
    if (*q == sep) rest++;
  const bool tail = pos < end && end[-1] != sep;
  if (walked + rest != t->field_num || tail) return sr_mismatch(row, end);
  return taken > 0;
}

uint32_t sr_be(const uint8_t *p, int w) {
  uint32_t v = 0;
  for (int k = 0; k < w; k++) v = v << 8 | p[k];
  return v;
}

bool sr_binary(Table *t, char *row, int len, Record *rec) {
  int m = 0;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].deleted && !t->fields[i].zls_opt) m++;
  const int hdr = (m + 3) / 4;
  if (len < hdr) zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
  const auto *flags = reinterpret_cast<const uint8_t *>(row);
  char *pos = row + hdr;
  char *const end = row + len;
  // max_allow_lob_len counts MiB.
  const uint64_t limit = static_cast<uint64_t>(max_allow_lob_len > 0 ? max_allow_lob_len : 1) << 20;
  int k = 0;
  for (int i = 0; i < t->field_num && i < rec->col_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted || f.zls_opt) continue;
    const int bits = flags[k / 4] >> (2 * (k % 4)) & 3;
    k++;
    if (bits & 1) continue;
    const int w = (bits & 2) ? 4 : 2;
    if (end - pos < w) zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
    const uint32_t flen = sr_be(reinterpret_cast<const uint8_t *>(pos), w);
    pos += w;
    if (flen > limit || flen > static_cast<uint32_t>(end - pos)) zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
    {
      ByteBack nul(pos + flen);
      sr_convert(f, pos, static_cast<int>(flen), 2, &rec->cols[i]);
    }
    pos += flen;
  }
  return m > 0;
}

}  // namespace

bool text2record(Table *table, char *row, int len, char separator, Record *record) {
  sr_empty_cells(record);
  if (len < 0) zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
  if (separator != 0) return sr_text(table, row, len, separator, record);
  return sr_binary(table, row, len, record);
}

bool text2record(Table *table, char *row, char separator, Record *record) {
  return text2record(table, row, static_cast<int>(std::strlen(row)), separator, record);
}
