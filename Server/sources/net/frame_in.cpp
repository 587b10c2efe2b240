// Gathering request frames on the receive side.
#include "net/frame_in.h"

#include <atomic>
#include <cstring>

#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "net/reqparam.h"

namespace {

// Error 569: a memory request above the limit (the limit in MiB).
constexpr int kErrMemLimit = 569;
// Error 837: a request text longer than max_sql_size MiB.
constexpr int kErrSqlTooLong = 837;

std::atomic<int64_t> held{0};

enum : uint8_t {
  ST_START,     // skip bytes, then '?'
  ST_LEN,       // text length (4)
  ST_TEXT,      // the text and its terminator
  ST_COUNT,     // the parameter count word (4)
  ST_NAMELEN,   // a parameter's name length (2)
  ST_NAME,      // its name
  ST_HEAD,      // direction, type, data length (2 + 2 + 4)
  ST_DATA,      // its value
  ST_BLEN,      // a bulk block's length (4)
  ST_VTYPE,     // a bulk value's type byte (protocol 301 and later)
  ST_VLEN,      // a bulk value's length (4)
  ST_VDATA,     // its bytes
  ST_BADBLOCK,  // the rest of a block that does not parse
};

int32_t be32(const uint8_t *u) {
  return (int32_t)((uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | u[3]);
}
int16_t be16(const uint8_t *u) { return (int16_t)(u[0] << 8 | u[1]); }

MemCtx *in_mem(TcpDBC *t) { return t->dbc.session_mem ? t->dbc.session_mem : net_mem; }

// Contract: the buffer gets capacity cap (0: none), keeping its first in_len
// bytes. A resize takes a new block, copies and frees the old one instead of
// reallocating: a reallocation that moves or shrinks a chunk files the space
// it leaves without merging it with its free neighbours, so in the shared
// network context the steps of a growing buffer, and the tail cut off when it
// shrinks back, would stay as unmergeable fragments after every large
// request and the context would take a new block for the next one. Freeing
// merges the space and gives a block that becomes entirely free back.
void set_cap(TcpDBC *t, int64_t cap) {
  if (cap == t->in_cap) return;
  uint8_t *old = t->in_buf;
  if (cap == 0) {
    t->in_buf = nullptr;
  } else {
    // Taken first, so a failure leaves the old buffer in place.
    t->in_buf = static_cast<uint8_t *>(mc_alloc(in_mem(t), (size_t)cap));
    int64_t keep = t->in_len < cap ? t->in_len : cap;
    if (old && keep > 0) std::memcpy(t->in_buf, old, (size_t)keep);
  }
  if (old) mc_free(old);
  held.fetch_add(cap - t->in_cap);
  t->in_cap = cap;
}

// Drops the frame bytes scanned so far (a refused frame keeps none).
void drop_scanned(TcpDBC *t) {
  int64_t rest = t->in_len - t->frame_end;
  if (rest > 0 && t->frame_end > 0) std::memmove(t->in_buf, t->in_buf + t->frame_end, (size_t)rest);
  t->in_len = rest;
  t->frame_end = 0;
}

// The fixed-size field being gathered is complete.
bool take_field(FrameScan *s, const uint8_t *&p, const uint8_t *e, int need, bool in_block) {
  while (s->acc_len < need && p < e) {
    s->acc[s->acc_len++] = *p++;
    if (in_block) s->block_left--;
  }
  if (s->acc_len < need) return false;
  s->acc_len = 0;
  return true;
}

// After a bulk value: the next value, the next block or the end.
void after_value(FrameScan *s, bool typed) {
  if (s->block_left > 0)
    s->step = s->bulk_due > 0 ? (typed ? ST_VTYPE : ST_VLEN) : ST_BADBLOCK;
  else
    s->step = ST_BLEN;
  if (s->step == ST_BADBLOCK) s->skip = s->block_left;
}

}  // namespace

int64_t frame_mem_held() { return held.load(); }

bool frame_reserve(TcpDBC *t, int64_t min_space) {
  if (t->in_cap - t->in_len >= min_space) return true;
  // A full buffer doubles, so a frame of n bytes is copied O(log n) times
  // (growing by a fixed step copied a 100 MB value about a hundred times);
  // where doubling would pass the memory limit a step of at most
  // kFrameGrowStep may still fit.
  int64_t grow = t->in_cap == 0 ? kFrameBaseCap : t->in_cap;
  if (grow < min_space) grow = min_space;
  if (held.load() + grow > kFrameMemLimit || t->in_cap + grow > 0x7FFFFFFFLL)
    grow = min_space > kFrameGrowStep ? min_space : kFrameGrowStep;
  if (held.load() + grow <= kFrameMemLimit && t->in_cap + grow <= 0x7FFFFFFFLL) {
    set_cap(t, t->in_cap + grow);
    return true;
  }
  // Past the limit: the frame is refused and read on without being kept.
  if (t->scan.step != ST_START) {
    if (!t->refuse_err) t->refuse_err = kErrMemLimit;
    drop_scanned(t);
  }
  return t->in_cap - t->in_len > 0;
}

FrameResult frame_feed(TcpDBC *t) {
  FrameScan *s = &t->scan;
  if (s->step == ST_START) {
    int64_t k = t->frame_end;
    while (k < t->in_len && (t->in_buf[k] == '.' || t->in_buf[k] == '>')) k++;
    if (k == t->in_len) {
      t->in_len = t->frame_end = 0;
      return FRAME_IDLE;
    }
    if (t->in_buf[k] != '?') return FRAME_BAD;
    // The frame starts after the '?': the worker reads from there.
    t->frame_end = k + 1;
    drop_scanned(t);
    std::memset(s, 0, sizeof *s);
    s->step = ST_LEN;
  }
  bool typed = t->dbc.proto_ver >= 301;
  const uint8_t *p = t->in_buf + t->frame_end, *e = t->in_buf + t->in_len;
  bool done = false;
  while (!done && (p < e || s->step == ST_TEXT || s->step == ST_NAME || s->step == ST_DATA ||
                   s->step == ST_VDATA || s->step == ST_BADBLOCK)) {
    switch (s->step) {
      case ST_LEN: {
        if (!take_field(s, p, e, 4, false)) break;
        int32_t len = be32(s->acc);
        if ((int64_t)len > (int64_t)max_sql_size * 1024 * 1024) t->refuse_err = kErrSqlTooLong;
        s->skip = (int64_t)len + 1 > 0 ? (int64_t)len + 1 : 0;
        s->step = ST_TEXT;
        continue;
      }
      case ST_TEXT: case ST_NAME: case ST_DATA: case ST_VDATA: case ST_BADBLOCK: {
        int64_t k = e - p < s->skip ? e - p : s->skip;
        p += k;
        s->skip -= k;
        if (s->step == ST_VDATA || s->step == ST_BADBLOCK) s->block_left -= k;
        if (s->skip > 0) break;
        if (s->step == ST_TEXT) {
          s->step = ST_COUNT;
        } else if (s->step == ST_NAME) {
          s->step = ST_HEAD;
        } else if (s->step == ST_DATA) {
          if (--s->left_in_group > 0)
            s->step = ST_NAMELEN;
          else if (s->bulk_due > 0)
            s->step = ST_BLEN;
          else
            done = true;
        } else if (s->step == ST_VDATA) {
          s->bulk_due--;
          if (s->block_left == 0 && s->bulk_due == 0)
            done = true;
          else
            after_value(s, typed);
        } else {
          done = true;  // the request ends the connection with its error
        }
        continue;
      }
      case ST_COUNT: {
        if (!take_field(s, p, e, 4, false)) break;
        int32_t c = be32(s->acc);
        int g = c >> 16, np = c & 0xFFFF;
        if (g == 0) g = 1;
        // An empty block, and counts the request refuses, end the frame here.
        if (c <= 0 || np == 0 || np > prepare_param_num || (int64_t)g * np > REQ_MAX_PARAM_TOTAL) {
          done = true;
          continue;
        }
        s->per_group = s->left_in_group = np;
        s->bulk_due = (int64_t)(g - 1) * np;
        s->step = ST_NAMELEN;
        continue;
      }
      case ST_NAMELEN: {
        if (!take_field(s, p, e, 2, false)) break;
        int16_t nl = be16(s->acc);
        s->skip = nl > 0 ? nl : 0;
        s->step = ST_NAME;
        continue;
      }
      case ST_HEAD: {
        if (!take_field(s, p, e, 8, false)) break;
        int32_t len = be32(s->acc + 4);
        if (!param_len_ok(be16(s->acc + 2), len)) {
          done = true;  // refused at this description; the connection ends
          continue;
        }
        s->skip = len > 0 ? len : 0;
        s->step = ST_DATA;
        continue;
      }
      case ST_BLEN: {
        if (!take_field(s, p, e, 4, false)) break;
        int32_t blen = be32(s->acc);
        if (blen < 0) {
          done = true;
          continue;
        }
        s->block_left = blen;
        if (blen > 0) after_value(s, typed);
        continue;
      }
      case ST_VTYPE:
        p++;
        s->block_left--;
        s->step = ST_VLEN;
        if (s->block_left < 4) {
          s->step = ST_BADBLOCK;
          s->skip = s->block_left;
        }
        continue;
      case ST_VLEN: {
        if (s->acc_len == 0 && s->block_left < 4) {
          s->step = ST_BADBLOCK;
          s->skip = s->block_left;
          continue;
        }
        if (!take_field(s, p, e, 4, true)) break;
        int32_t len = be32(s->acc);
        if (len > 0 && len > s->block_left) {
          s->step = ST_BADBLOCK;
          s->skip = s->block_left;
          continue;
        }
        s->skip = len > 0 ? len : 0;
        s->step = ST_VDATA;
        continue;
      }
    }
    if (!done && p == e) break;
  }
  t->frame_end = p - t->in_buf;
  if (done) {
    s->step = ST_START;
    if (t->refuse_err) drop_scanned(t);
    return FRAME_DONE;
  }
  if (t->refuse_err) drop_scanned(t);
  return FRAME_MORE;
}

bool frame_finish(TcpDBC *t) {
  if (t->in_pos < t->frame_end) t->in_pos = t->frame_end;
  int64_t rest = t->in_len - t->in_pos;
  if (rest > 0 && t->in_pos > 0) std::memmove(t->in_buf, t->in_buf + t->in_pos, (size_t)rest);
  t->in_len = rest > 0 ? rest : 0;
  t->in_pos = t->frame_end = 0;
  t->refuse_err = 0;
  std::memset(&t->scan, 0, sizeof t->scan);
  if (t->in_cap > kFrameBaseCap && t->in_len <= kFrameBaseCap) set_cap(t, kFrameBaseCap);
  return t->in_len > 0;
}

void frame_free(TcpDBC *t) {
  set_cap(t, 0);
  t->in_len = t->in_pos = t->frame_end = 0;
}
