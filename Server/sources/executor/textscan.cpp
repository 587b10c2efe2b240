// The text-file table scan; see textscan.h.
#include "executor/textscan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/table.h"
#include "charset/strconv.h"
#include "charset/strfmt.h"
#include "executor/ejcreate_iface.h"
#include "executor/prun.h"
#include "executor/vtab_rows.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "types/datetime/dt_text.h"
#include "types/dt_iface.h"
#include "types/interval/iv_text.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr uint32_t kReadChunk = 256 * 1024;

bool is_under(const std::string &dir, const std::string &home) {
  return dir == home || (dir.size() > home.size() && dir.compare(0, home.size(), home) == 0 && dir[home.size()] == '/');
}

}  // namespace

// Contract: the external-table directory (parameter ext_table_dir under the
// work directory) must resolve inside the work directory; the file's
// directory part must resolve inside it and its last part be a plain name;
// the file is opened read-only and never through a symbolic link, and must
// be a regular file (a FIFO would block the open, a device the reads). -1
// when any of it fails.
int open_ext_file(const char *path) {
  char base[PATH_MAX], dir[PATH_MAX];
  if (path == nullptr || *path == 0 || realpath(work_dir, base) == nullptr) return -1;
  const std::string want = std::string(base) + "/" + (ext_table_dir != nullptr ? ext_table_dir : "");
  if (realpath(want.c_str(), dir) == nullptr) return -1;
  const std::string home(dir), b(base);
  if (home == b || !is_under(home, b)) return -1;
  const std::string full = path[0] == '/' ? std::string(path) : home + "/" + path;
  const size_t cut = full.rfind('/');
  const std::string name = full.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return -1;
  const std::string parent = cut == 0 ? "/" : full.substr(0, cut);
  if (realpath(parent.c_str(), dir) == nullptr || !is_under(dir, home)) return -1;
  const int fd = open((std::string(dir) + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

void put_bytes(ZPVar *out, const void *p, uint32_t n) { var_set_bytes(out, p, n); }

template <class T>
void put_num(ZPVar *out, T v) {
  put_bytes(out, &v, sizeof v);
}

// The end of a text without its trailing blanks, keeping the first byte.
char *trim_blanks(char *start, char *end) {
  while (end > start + 1 && end[-1] == ' ') --end;
  return end;
}

void bits_from_text(const char *p, const char *end, ZPVar *out) {
  const auto k = static_cast<uint32_t>(end - p);
  for (const char *q = p; q < end; q++)
    if (*q != '0' && *q != '1') zp_raise(ZP_ERROR, ERR_BIT_STR);
  const uint32_t nbytes = (k + 7) / 8;
  char *img = static_cast<char *>(mc_alloc0(curr_mem(), 4 + nbytes));
  img[0] = static_cast<char>(k >> 24);
  img[1] = static_cast<char>(k >> 16);
  img[2] = static_cast<char>(k >> 8);
  img[3] = static_cast<char>(k);
  // The last character is the lowest bit of the last byte.
  for (uint32_t i = 0; i < k; i++) {
    if (p[k - 1 - i] != '1') continue;
    img[4 + nbytes - 1 - i / 8] = static_cast<char>(img[4 + nbytes - 1 - i / 8] | (1 << (i % 8)));
  }
  put_bytes(out, img, 4 + nbytes);
  mc_free(img);
}

}  // namespace

void close_file(FileHandle *h) {
  if (h == nullptr) return;
  if (h->fd >= 0) close(h->fd);
  h->fd = -1;
  mc_free(h);
}

// Contract: see the header. The date and time parsers read a text without
// its trailing blanks (the log files pad their time column).
void str2var(int type_id, int type_mod, char *start, char *end, const CharSet *file_cset, ZPVar *out,
             const char *date_fmt) {
  var_set_null(out);
  if (start >= end) return;
  switch (type_id) {
    case TID_BOOL: {
      const size_t n = static_cast<size_t>(end - start);
      const bool t = (n == 4 && strncasecmp(start, "TRUE", 4) == 0) || (n == 1 && (*start == 't' || *start == 'T'));
      put_num<uint8_t>(out, t ? 1 : 0);
      return;
    }
    case TID_I1:
    case TID_I2:
    case TID_I4: {
      *end = 0;
      char *e = nullptr;
      const int saved = errno;
      const long v = zp_strtol(start, &e, 10);
      errno = saved;
      if (type_id == TID_I1)
        put_num(out, static_cast<int8_t>(static_cast<uint8_t>(v)));
      else if (type_id == TID_I2)
        put_num(out, static_cast<int16_t>(static_cast<uint16_t>(v)));
      else
        put_num(out, static_cast<int32_t>(v));
      return;
    }
    case TID_I8: {
      int status = 0;
      const int64_t v = str2i8(start, static_cast<int>(end - start), &status);
      if (status != 0) zp_raise(ZP_ERROR, ERR_DATA_LEN);
      put_num(out, v);
      return;
    }
    case TID_NUM: {
      Decimal d;
      std::memset(&d, 0, sizeof d);
      if (str2numeric(start, static_cast<int>(end - start), &d, type_mod) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
      num_set(out, &d);
      return;
    }
    case TID_R4:
    case TID_R8: {
      char *e = end;
      int err = 0;
      const double v = zp_strtod(start, &e, &err);
      if (type_id == TID_R4)
        put_num(out, static_cast<float>(v));
      else
        put_num(out, v);
      return;
    }
    case TID_DATE:
    case TID_TIME:
    case TID_DT:
    case TID_D2S: {
      end = trim_blanks(start, end);
      *end = 0;
      if (type_id == TID_DATE)
        put_num(out, str2date(start, date_fmt, -1));
      else if (type_id == TID_TIME)
        put_num(out, static_cast<int32_t>(str2time(start, type_mod)));
      else if (type_id == TID_DT)
        put_num(out, str2dt(start, date_fmt, type_mod));
      else
        put_num(out, str2tlds(start, 0));
      return;
    }
    case TID_CHAR:
    case TID_CLOB: {
      end = trim_blanks(start, end);
      const CharSet *sess = curr_thd()->sess_cset;
      if (file_cset != nullptr && sess != nullptr && file_cset != sess) {
        strconv(file_cset, sess, start, static_cast<int>(end - start), out);
        return;
      }
      *end = 0;
      put_bytes(out, start, static_cast<uint32_t>(std::strlen(start)));
      out->flags |= VAR_NOTNULL;
      return;
    }
    case TID_BIN:
    case TID_BLOB:
      *end = 0;
      put_bytes(out, start, static_cast<uint32_t>(std::strlen(start)));
      out->flags |= VAR_NOTNULL;
      return;
    case TID_BIT:
    case TID_VARBIT:
      bits_from_text(start, end, out);
      return;
    default:
      return;
  }
}

void text_delim_shifts(const char *d, int n, int32_t *shift) {
  shift[0] = 0;
  shift[1] = 1;
  for (int m = 2; m < n; m++) {
    int l = 1;
    while (l < m && std::memcmp(d + l, d, static_cast<size_t>(m - l)) != 0) l++;
    shift[m] = l;
  }
}

// The reader of one open text file: a window of the file in memory, the
// place of the next row, and the column record its rows are split into.
class TextReader {
 public:
  TextReader(LogTable *t, const int32_t *shift) : t_(t), shift_(shift) {}

  // Contract: an external table's file is opened inside the external-table
  // directory (39 when it cannot be); a log table's missing file gives no
  // rows (false). A leading byte-order mark is skipped.
  bool open() {
    if (t_->is_sys) {
      fd_ = ::open(t_->file_path, O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return false;
    } else {
      fd_ = open_ext_file(t_->file_path);
      if (fd_ < 0) zp_raise(ZP_ERROR, ERR_OPEN_FILE, t_->file_path != nullptr ? t_->file_path : "");
    }
    rec_ = make_record(curr_mem(), t_->field_num);
    fill(3);
    if (end_ >= 3 && std::memcmp(buf_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    return true;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (rec_ != nullptr) {
      for (int i = 0; i < rec_->col_num; i++) var_free(&rec_->cols[i]);
      mc_free(rec_);
      rec_ = nullptr;
    }
    mc_free(buf_);
    buf_ = nullptr;
    cap_ = pos_ = end_ = 0;
  }

  Record *record() const { return rec_; }

  // Contract: the next row split into the column record; false at the end
  // of the file (a last row without its delimiter is not one). A row without
  // a field delimiter is field 0 of a one-column table and skipped with a
  // trace line in a wider one. A conversion error propagates with the row
  // consumed, so that the caller may go on with the next.
  bool next_row() {
    for (;;) {
      char *row = nullptr;
      uint32_t len = 0;
      if (!cut_row(row, len)) return false;
      if (split(row, len)) return true;
      reg_sys_trace("TEXT_ROW", "tab=%s,row without field delimiter skipped", t_->name != nullptr ? t_->name : "");
    }
  }

 private:
  // Reads more of the file behind the window until at least `want` bytes
  // follow pos_ or the file ends; false when nothing more came.
  bool fill(uint32_t want) {
    bool got = false;
    while (end_ - pos_ < want || !got) {
      if (eof_) return got;
      if (pos_ > 0 && (cap_ - end_ < kReadChunk)) {
        std::memmove(buf_, buf_ + pos_, end_ - pos_);
        end_ -= pos_;
        scan_ -= pos_;
        pos_ = 0;
      }
      if (cap_ - end_ < kReadChunk) {
        const uint64_t ncap = cap_ == 0 ? 4 * kReadChunk : static_cast<uint64_t>(cap_) * 2;
        if (ncap > MC_MAX_REQ - 1) raise_mem_err(64);
        buf_ = static_cast<char *>(mc_realloc(curr_mem(), buf_, ncap + 1));
        cap_ = static_cast<uint32_t>(ncap);
      }
      const ssize_t n = read(fd_, buf_ + end_, cap_ - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof_ = true;
        return got;
      }
      end_ += static_cast<uint32_t>(n);
      got = true;
    }
    return true;
  }

  // Finds the next row delimiter: the row is [row, row + len) with the
  // delimiter's first byte overwritten by a zero. Partial matches fall back
  // through the shift table without losing an overlapping prefix.
  bool cut_row(char *&row, uint32_t &len) {
    const char *d = t_->row_sep;
    const int n = t_->row_sep_len;
    scan_ = pos_;
    int m = 0;
    for (;;) {
      if (n == 1) {
        const void *hit = scan_ < end_ ? std::memchr(buf_ + scan_, d[0], end_ - scan_) : nullptr;
        if (hit != nullptr) {
          scan_ = static_cast<uint32_t>(static_cast<const char *>(hit) - buf_) + 1;
          m = 1;
        } else {
          scan_ = end_;
        }
      } else {
        while (scan_ < end_ && m < n) {
          const char c = buf_[scan_];
          if (m == 0) {
            const void *hit = std::memchr(buf_ + scan_, d[0], end_ - scan_);
            if (hit == nullptr) {
              scan_ = end_;
              break;
            }
            scan_ = static_cast<uint32_t>(static_cast<const char *>(hit) - buf_) + 1;
            m = 1;
            continue;
          }
          while (m > 0 && c != d[m]) m -= shift_[m];
          if (c == d[m]) m++;
          scan_++;
        }
      }
      if (m == n) break;
      if (!fill(end_ - pos_ + 1)) return false;
    }
    row = buf_ + pos_;
    len = scan_ - pos_ - static_cast<uint32_t>(n);
    row[len] = 0;
    pos_ = scan_;
    return true;
  }

  // Splits a row into the column record; false for a row without a field
  // delimiter in a table of more than one column.
  bool split(char *row, uint32_t len) {
    for (int i = 0; i < rec_->col_num; i++) var_set_null(&rec_->cols[i]);
    const char *d = t_->col_sep;
    const int n = t_->col_sep_len;
    char *p = row, *row_end = row + len;
    bool seen = false;
    for (int i = 0; i < t_->field_num; i++) {
      char *q = n == 1 ? static_cast<char *>(std::memchr(p, d[0], static_cast<size_t>(row_end - p)))
                       : static_cast<char *>(memmem(p, static_cast<size_t>(row_end - p), d, static_cast<size_t>(n)));
      if (q == nullptr) {
        if (!seen && t_->field_num > 1) return false;
        convert(i, p, row_end);
        return true;
      }
      seen = true;
      convert(i, p, q);
      p = q + n;
    }
    return seen || t_->field_num <= 1;
  }

  void convert(int i, char *start, char *end) {
    const Field &f = t_->fields[i];
    const int tid = f.type != nullptr ? f.type->type_id : 0;
    str2var(tid, f.scale, start, end, t_->file_cset, &rec_->cols[i], t_->time_fmt);
  }

  LogTable *t_;
  const int32_t *shift_;
  int fd_ = -1;
  Record *rec_ = nullptr;
  char *buf_ = nullptr;
  uint32_t cap_ = 0;   // usable bytes of buf_ (one more holds a zero)
  uint32_t pos_ = 0;   // start of the next row
  uint32_t end_ = 0;   // end of the bytes read
  uint32_t scan_ = 0;  // how far the delimiter search has come
  bool eof_ = false;
};

namespace {

// Log tables and their twins: the system and administrators only.
void check_log_reader(const LogTable *t) {
  if (!t->is_sys) return;
  if (vtab_upper.check_admin == nullptr) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  vtab_upper.check_admin();
}

int32_t *make_shifts(MemCtx *ctx, const LogTable *t) {
  const int n = t->row_sep_len > 2 ? t->row_sep_len : 2;
  auto *s = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * static_cast<size_t>(n)));
  text_delim_shifts(t->row_sep, t->row_sep_len, s);
  return s;
}

void skip_row_error(const ZPEx &x) {
  if (x.level > ZP_ERROR) throw;
  Thd *thd = curr_thd();
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_msg[0] = 0;
}

}  // namespace

void make_text_rows(MemCtx *ctx, LogTable *t, XVector<SRow *> &rows) {
  check_log_reader(t);
  CurrMemScope in(ctx);
  int32_t *shift = make_shifts(ctx, t);
  TextReader r(t, shift);
  struct Closer {
    TextReader &r;
    int32_t *s;
    ~Closer() {
      r.close();
      mc_free(s);
    }
  } closer{r, shift};
  if (!r.open()) return;
  for (;;) {
    try {
      if (!r.next_row()) break;
    } catch (const ZPEx &x) {
      skip_row_error(x);
      continue;
    }
    rows.add(make_srow(ctx, r.record()));
  }
}

TextScan::TextScan(MemCtx *ctx, LogTable *t, Eval **tgts, int n, Eval *filt, uint16_t step, uint8_t step2)
    : Scan(TAG_TEXT_SCAN, sizeof(TextScanState)), table(t), col_num(t->field_num), shift(make_shifts(ctx, t)) {
  targets = tgts;
  target_num = n;
  filter = filt;
  step_no = step;
  input_no = step2;
}

void TextScan::init(char *ws) {
  clean(ws);
  TextScanState *s = st(ws);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->op.values = values_alloc(target_num);
}

// Contract: the constant guard, the readers' check of a log table, then the
// file opened afresh (39 for an external table's file that cannot be opened;
// a log file not written yet gives no rows).
bool TextScan::begin(char *ws) {
  TextScanState *s = st(ws);
  s->op.rows = 0;
  s->op.done = 0;
  if (s->reader != nullptr) stop(ws);
  if (const_guard(ws, filter)) return false;
  check_log_reader(table);
  auto *r = static_cast<TextReader *>(mc_alloc(curr_mem(), sizeof(TextReader)));
  s->reader = new (r) TextReader(table, shift);
  bool opened = false;
  try {
    opened = r->open();
  } catch (const ZPEx &) {
    stop(ws);
    throw;
  }
  if (!opened) {
    stop(ws);
    s->op.done = 1;
    return false;
  }
  return true;
}

// Contract: the row step, then rows until one passes the filter; a row whose
// field does not convert is skipped (its error already logged). The filter
// and the targets read the row's column record as the thread's current
// values; an error in them stops the scan and propagates.
bool TextScan::next(char *ws) {
  TextScanState *s = st(ws);
  if (!row_step(ws) || s->reader == nullptr) {
    for (int i = 0; i < target_num && s->op.values != nullptr; i++) var_set_null(&s->op.values[i]);
    return false;
  }
  Thd *thd = curr_thd();
  for (;;) {
    try {
      if (!s->reader->next_row()) {
        s->op.done = 1;
        for (int i = 0; i < target_num; i++) var_set_null(&s->op.values[i]);
        return false;
      }
    } catch (const ZPEx &x) {
      skip_row_error(x);
      continue;
    }
    Record *saved = thd->cur_values;
    const char *saved_body = cur_row().body;
    thd->cur_values = s->reader->record();
    cur_row().body = nullptr;
    try {
      const bool pass = filter == nullptr || cond_holds(filter, ws);
      if (pass) eval_targets(ws);
      thd->cur_values = saved;
      cur_row().body = saved_body;
      if (pass) return true;
    } catch (const ZPEx &) {
      thd->cur_values = saved;
      cur_row().body = saved_body;
      stop(ws);
      throw;
    }
  }
}

void TextScan::stop(char *ws) {
  TextScanState *s = st(ws);
  if (s->reader == nullptr) return;
  s->reader->close();
  mc_free(s->reader);
  s->reader = nullptr;
}

void TextScan::clean(char *ws) {
  TextScanState *s = st(ws);
  stop(ws);
  values_free(s->op.values, target_num);
}

// Contract: one text-scan worker on this node, started by the collector.
int TextScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                  int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const PE me = local_pe();
  rfc_cre_textscan_ej(ws, me, query_id, step_no, static_cast<uint16_t>(aim_step), input_no,
                      static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, curr_thd()->sess_cset,
                      target_num, targets, filter, table);
  eje_note(&start, me.node, step_no, 0);
  eje_note(producers, me.node, step_no, 0);
  return 1;
}
