// Column statistics records and their text: see col_stats.h.
#include "catalog/col_stats.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "types/cast.h"
#include "types/string/char_type.h"
#include "types/ttype.h"
#include "types/var_obj.h"
#include "types/zpvar.h"

int stats_write_wait_ms = 2000;

namespace {

// ---- readers and the reload --------------------------------------------------

pthread_mutex_t cst_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cst_cv = PTHREAD_COND_INITIALIZER;
int cst_readers = 0;     // threads holding at least one read guard
int cst_waiting = 0;     // reloads waiting for the readers to leave
bool cst_writer = false; // a reload is replacing statistics
thread_local int cst_depth = 0;

// ---- the statistics text -----------------------------------------------------

bool cst_special(char c) { return c == ',' || c == '{' || c == '}' || c == '[' || c == ']' || c == '\\'; }

// Reads one token from p up to the first unescaped character of stops,
// undoing the escapes into out (room for strlen(p) + 1). Returns the stop
// character's position, or null when the text ends first or ends in a
// lone '\'.
const char *cst_token(const char *p, const char *stops, char *out) {
  size_t n = 0;
  while (*p != 0) {
    if (*p == '\\') {
      if (p[1] == 0) return nullptr;
      out[n++] = p[1];
      p += 2;
      continue;
    }
    if (std::strchr(stops, *p) != nullptr) {
      out[n] = 0;
      return p;
    }
    out[n++] = *p++;
  }
  return nullptr;
}

// An unescaped '[' anywhere in the text.
bool cst_has_bracket(const char *p) {
  for (; *p != 0; p++) {
    if (*p == '\\') {
      if (p[1] == 0) return false;
      p++;
    } else if (*p == '[') {
      return true;
    }
  }
  return false;
}

void cst_trace(Table *t, int col, const char *what) {
  reg_sys_trace("StatTextErr", "Table(db_id:%d,tab_id:%d):%s column %d statistics text: %s", t->db_id, t->obj_id,
                t->name != nullptr ? t->name : "", col, what);
}

// A count in front of a part: digits read with base 10; false when there is
// none or it does not fit an int.
bool cst_count(const char *&p, long &out) {
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || v > 0x7fffffffL || v < -0x7fffffffL) return false;
  out = v;
  p = end;
  while (*p == ' ') p++;
  return true;
}

// The common-value list from p (at its '['): at most min(count, MCV_MAX)
// entries that convert; p ends behind the closing ']'. Returns false when
// the list is malformed (the entries read so far stay in *m).
bool cst_read_mcv(Table *t, int col, const char *&p, long count, char *tok, Mcv **m) {
  const long limit = count < static_cast<long>(MCV_MAX) ? count : static_cast<long>(MCV_MAX);
  if (count > MCV_MAX) cst_trace(t, col, "more common values announced than kept");
  if (limit > 0) *m = static_cast<Mcv *>(mc_alloc0(t->mem, sizeof(Mcv)));
  p++;  // '['
  if (*p == ']') {
    p++;
    return true;
  }
  long seen = 0;
  for (;;) {
    if (*p != '{') return false;
    const char *stop = cst_token(p + 1, ",", tok);
    if (stop == nullptr) return false;
    char *value = mc_strdup(curr_mem(), tok);
    stop = cst_token(stop + 1, "}", tok);
    if (stop == nullptr) {
      mc_free(value);
      return false;
    }
    if (seen < limit) {
      Mcv *r = *m;
      ZPVar cell{};
      if (stats_value_from_text(t, col, value, t->mem, &cell)) {
        r->values[r->count] = cell;
        r->frequencies[r->count] = std::strtod(tok, nullptr);
        r->count++;
      }
    }
    mc_free(value);
    seen++;
    p = stop + 1;
    if (*p == ',') {
      p++;
      continue;
    }
    if (*p == ']') {
      p++;
      if (seen < count) cst_trace(t, col, "fewer common values than announced");
      return true;
    }
    return false;
  }
}

// The histogram part at p ("m [b,...]", or a part without '['). Sets *h to
// the bounds that read cleanly, null when none; bad is set for a malformed
// or short part, negative for a negative count.
void cst_read_histo(Table *t, int col, const char *p, char *tok, Histo **h, bool &bad, bool &negative) {
  *h = nullptr;
  if (!cst_has_bracket(p)) return;
  long n = 0;
  if (!cst_count(p, n) || *p != '[') {
    bad = true;
    return;
  }
  if (n < 0) {
    negative = true;
    return;
  }
  // First the bounds that end cleanly, then their values.
  long k = 0;
  const char *q = p + 1;
  while (k < n) {
    const char *stop = cst_token(q, ",]", tok);
    if (stop == nullptr) {
      bad = true;
      break;
    }
    k++;
    if (*stop == ']') break;
    q = stop + 1;
  }
  if (k < n) bad = true;
  if (k == 0) return;
  Histo *r = static_cast<Histo *>(mc_alloc0(t->mem, sizeof(Histo) + sizeof(ZPVar) * static_cast<size_t>(k - 1)));
  q = p + 1;
  for (long i = 0; i < k; i++) {
    const char *stop = cst_token(q, ",]", tok);
    stats_value_from_text(t, col, tok, t->mem, &r->bounds[i]);  // a bound that does not convert stays NULL
    q = stop + 1;
  }
  r->count = static_cast<int32_t>(k);
  *h = r;
}

}  // namespace

// ---- values ----------------------------------------------------------------------

// Contract: the text is taken as UTF-8 and converted to the table's
// database character set first, then from CHAR to the column's type; a
// conversion error is swallowed (out stays NULL), the thread's error record
// keeps it.
bool stats_value_from_text(Table *t, int col, const char *text, MemCtx *ctx, ZPVar *out) {
  *out = ZPVar{};
  if (text == nullptr || col < 0 || col >= t->field_num || t->fields[col].type == nullptr) return false;
  const Field &f = t->fields[col];
  const CharSet *cs = charset_by_id(static_cast<uint32_t>(t->cset_id));
  char *conv = nullptr;
  const char *src_text = text;
  if (cs != nullptr && cs != &zp_charset_utf8_general_ci && text[0] != 0) {
    conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, cs, text, static_cast<int>(std::strlen(text)), nullptr);
    src_text = conv;
  }
  ZPVar src{}, res{};
  bool ok = false;
  try {
    var_set_text(&src, src_text);
    ok = convert_data(&src, TID_CHAR, &res, f.type->type_id, f.scale) && !var_is_null(&res);
    if (ok) {
      if (res.flags & VAR_OBJECT) {
        out->val.ptr = var_clone_obj(ctx, static_cast<const PlsObj *>(res.val.ptr));
        out->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
      } else if (res.flags & VAR_BYPTR) {
        char *copy = static_cast<char *>(mc_alloc(ctx, res.len + 1u));
        std::memcpy(copy, var_data(&res), res.len);
        copy[res.len] = 0;
        out->val.ptr = copy;
        out->flags = VAR_NOTNULL | VAR_BYPTR;
      } else {
        out->val = res.val;
        out->flags = VAR_NOTNULL;
      }
      out->len = res.len;
    }
  } catch (const ZPEx &) {
    ok = false;
    *out = ZPVar{};
  }
  var_free(&res);
  var_free(&src);
  if (conv != nullptr) mc_free(conv);
  return ok;
}

void stats_value_free(ZPVar *v) {
  if (v == nullptr) return;
  if (!var_is_null(v)) {
    if (v->flags & VAR_OBJECT) {
      if (v->val.ptr != nullptr) var_free_obj(static_cast<PlsObj *>(v->val.ptr));
    } else if (v->flags & VAR_BYPTR) {
      mc_free(v->val.ptr);
    }
  }
  *v = ZPVar{};
}

// Contract: NULL or a value that does not convert gives null; the text is
// cut at a character boundary, never inside a UTF-8 sequence.
char *stats_value_text(Table *t, int col, const ZPVar *v, int max) {
  if (v == nullptr || var_is_null(v) || col < 0 || col >= t->field_num || t->fields[col].type == nullptr)
    return nullptr;
  ZPVar src = *v;  // a view: the caller keeps the value and its buffers
  src.buf = nullptr;
  src.cap = 0;
  src.flags2 = 0;
  ZPVar res{};
  try {
    if (!convert_data(&src, t->fields[col].type->type_id, &res, TID_CHAR, -1) || var_is_null(&res)) {
      var_free(&res);
      return nullptr;
    }
  } catch (const ZPEx &) {
    var_free(&res);
    return nullptr;
  }
  const char *bytes = var_data(&res);
  int len = static_cast<int>(strnlen(bytes, res.len));
  char *conv = nullptr;
  const CharSet *cs = str_db_cset();
  if (len > 0 && cs != &zp_charset_utf8_general_ci) {
    try {
      conv = strconv(curr_mem(), cs, &zp_charset_utf8_general_ci, bytes, len, &len);
    } catch (...) {
      var_free(&res);
      throw;
    }
    bytes = conv;
    len = static_cast<int>(strnlen(bytes, static_cast<size_t>(len)));
  }
  if (len > max) {
    len = max;
    while (len > 0 && (static_cast<unsigned char>(bytes[len]) & 0xC0) == 0x80) len--;
  }
  char *out = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 1));
  std::memcpy(out, bytes, static_cast<size_t>(len));
  out[len] = 0;
  if (conv != nullptr) mc_free(conv);
  var_free(&res);
  return out;
}

void stats_append_escaped(XString &out, const char *text) {
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), 2 * n + 1));
  char *o = buf;
  for (const char *p = text; *p != 0; p++) {
    if (cst_special(*p)) *o++ = '\\';
    *o++ = *p;
  }
  *o = 0;
  out += buf;
  mc_free(buf);
}

// ---- records -----------------------------------------------------------------------

void free_mcv(Mcv *m) {
  if (m == nullptr) return;
  for (int i = 0; i < m->count && i < MCV_MAX; i++) stats_value_free(&m->values[i]);
  mc_free(m);
}

void free_histo(Histo *h) {
  if (h == nullptr) return;
  for (int i = 0; i < h->count; i++) stats_value_free(&h->bounds[i]);
  mc_free(h);
}

// Contract: reads the text by its grammar with escapes undone. A negative
// count gives neither record; a malformed text keeps what read cleanly
// before the fault (a list whose end cannot be found has no histogram after
// it); at most MCV_MAX entries and at most the announced number of bounds
// are kept. Every fault writes a trace line; nothing raises for a bad text.
void parse_stats_text(Table *t, char *text, int col, Mcv **mcv, Histo **histo) {
  *mcv = nullptr;
  *histo = nullptr;
  if (text == nullptr || !cst_has_bracket(text)) return;
  char *tok = static_cast<char *>(mc_alloc(curr_mem(), std::strlen(text) + 1));
  const char *p = text;
  long count = 0;
  bool bad = false, negative = false;
  const char *histo_part = nullptr;
  if (!cst_count(p, count)) {
    bad = true;
  } else if (count < 0) {
    negative = true;
  } else if (*p == '[') {
    if (!cst_read_mcv(t, col, p, count, tok, mcv)) {
      bad = true;
    } else if (*p == ',') {
      histo_part = p + 1;
    } else if (*p != 0) {
      bad = true;
    }
  } else if (*p == ',') {
    histo_part = p + 1;
  } else {
    bad = true;
  }
  if (histo_part != nullptr && !negative) cst_read_histo(t, col, histo_part, tok, histo, bad, negative);
  mc_free(tok);
  if (negative) {
    free_mcv(*mcv);
    free_histo(*histo);
    *mcv = nullptr;
    *histo = nullptr;
    cst_trace(t, col, "negative count");
    return;
  }
  if (*mcv != nullptr && (*mcv)->count == 0) {
    free_mcv(*mcv);
    *mcv = nullptr;
  }
  if (bad) cst_trace(t, col, "malformed");
}

void load_mcv_histogram(Table *t, char *text, int col) {
  if (col < 0 || col >= t->field_num) return;
  Mcv *m = nullptr;
  Histo *h = nullptr;
  parse_stats_text(t, text, col, &m, &h);
  t->fields[col].mcv = m;
  t->fields[col].histo = h;
}

// Contract: the common-value part alone ("n [{v,f},...]"); never null, an
// empty record when there is no list or it does not read.
Mcv *parse_mcv(Table *t, char *text, int col) {
  Mcv *m = nullptr;
  if (text != nullptr && col >= 0 && col < t->field_num) {
    char *tok = static_cast<char *>(mc_alloc(curr_mem(), std::strlen(text) + 1));
    const char *p = text;
    long count = 0;
    if (cst_count(p, count) && count > 0 && *p == '[' && !cst_read_mcv(t, col, p, count, tok, &m))
      cst_trace(t, col, "malformed");
    mc_free(tok);
  }
  if (m == nullptr) m = static_cast<Mcv *>(mc_alloc0(t->mem, sizeof(Mcv)));
  return m;
}

// Contract: the histogram part alone ("m [b,...]"); null without '[', with
// a negative count or without a bound that reads.
Histo *parse_histogram(Table *t, char *text, int col) {
  if (text == nullptr || col < 0 || col >= t->field_num) return nullptr;
  char *tok = static_cast<char *>(mc_alloc(curr_mem(), std::strlen(text) + 1));
  Histo *h = nullptr;
  bool bad = false, negative = false;
  cst_read_histo(t, col, text, tok, &h, bad, negative);
  mc_free(tok);
  if (bad || negative) cst_trace(t, col, negative ? "negative count" : "malformed");
  return h;
}

// ---- guards ------------------------------------------------------------------------

StatsReadGuard::StatsReadGuard() {
  if (cst_depth++ > 0) return;
  MutexGuard g(&cst_mu);
  while (cst_writer || cst_waiting > 0) pthread_cond_wait(&cst_cv, &cst_mu);
  cst_readers++;
}

StatsReadGuard::~StatsReadGuard() {
  if (--cst_depth > 0) return;
  MutexGuard g(&cst_mu);
  if (--cst_readers == 0) pthread_cond_broadcast(&cst_cv);
}

// Contract: waits (bounded by stats_write_wait_ms) until no reload runs and
// no thread but this one holds a read guard. While it waits new readers
// queue, so a steady stream of planners cannot starve it; the bound keeps a
// planner that waits for something this thread holds from hanging both.
StatsWriteGuard::StatsWriteGuard() : held_(false), self_reader_(cst_depth > 0) {
  const int own = self_reader_ ? 1 : 0;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += stats_write_wait_ms / 1000;
  deadline.tv_nsec += static_cast<long>(stats_write_wait_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  MutexGuard g(&cst_mu);
  cst_waiting++;
  int rc = 0;
  while ((cst_writer || cst_readers > own) && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&cst_cv, &cst_mu, &deadline);
  cst_waiting--;
  if (!cst_writer && cst_readers <= own) {
    cst_writer = true;
    held_ = true;
  } else {
    pthread_cond_broadcast(&cst_cv);
  }
}

StatsWriteGuard::~StatsWriteGuard() {
  if (!held_) return;
  MutexGuard g(&cst_mu);
  cst_writer = false;
  pthread_cond_broadcast(&cst_cv);
}
