// GET LOB and LOCK TABLE: see exec_getlob_lock.h.
#include "sql/exec_getlob_lock.h"

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_dml.h"
#include "parser/gram_maint.h"
#include "parser/nodes.h"
#include "sql/analyze_auth.h"
#include "sql/ddl_bracket.h"
#include "storage/gstore.h"
#include "storage/lob_ops.h"
#include "storage/tablespace.h"
#include "storage/tmp_gstore.h"
#include "txn/trans_model.h"
#include "types/reply.h"
#include "types/string/char_type.h"
#include "types/ttype.h"

namespace {

constexpr int kLobLocatorLen = 13;
constexpr int kLobPieceMax = 65536;
constexpr int kLobStoreKind = 2;

// Audit action and codes of LOCK TABLE.
constexpr int kLobLockAuditAction = 20;
constexpr int kLobLockAuditKind = 5;
constexpr int kLobLockAuditOper = 53;

[[noreturn]] void getlob_bad_locator() { zp_raise(ZP_SYSEX, ERR_STO_INVALID_LOB_POS); }

// Whether user may read table id of database db (schema and owner given).
bool getlob_may_select(int db, int user, int id, int schema, int owner) {
  return sys_check_auth(db, user, id, schema, owner, OBJ_TABLE, auth_privilege_code(AUTH_ACT_SELECT));
}

// The column whose large-object store has chain head head in t; -1 when
// none of t's stores has it.
int getlob_column_of_chain(const Table *t, uint32_t head) {
  if (t->lob_stos == nullptr) return -1;
  const int cells = t->parti_type != 0 ? t->parti_num * t->subparti_num : 1;
  for (int k = 0; k < t->lob_num; k++) {
    const uint32_t *nos = t->lob_stos[k].gsto_nos;
    if (nos == nullptr) continue;
    for (int i = 0; i < cells; i++)
      if (nos[i] == head) return t->lob_stos[k].col_no;
  }
  return -1;
}

// Whether head is the chain head of one of t's large-object stores.
bool getlob_table_has_lob_chain(const Table *t, uint32_t head) { return getlob_column_of_chain(t, head) >= 0; }

// Whether user may read column col of table id of database db: its own
// SELECT grant (the table's SELECT is asked first by the caller).
bool getlob_may_select_column(int db, int user, int id, int col) {
  const int64_t obj = column_obj_id(id, col);
  if (col < 0 || obj > INT32_MAX) return false;
  return sys_check_auth(db, user, static_cast<int32_t>(obj), 0, 0, OBJ_FIELD, auth_privilege_code(AUTH_ACT_SELECT));
}

// ---- pieces ---------------------------------------------------------------------

void lob_blob_pieces(uint32_t off, int32_t length, char *buf, const LobPieceIO &io) {
  int32_t remaining = length;
  while (remaining > 0) {
    const int request = remaining < kLobPieceMax ? remaining : kLobPieceMax;
    const int n = io.read(io.ctx, off, buf, request);
    if (n > 0) io.piece(io.ctx, n, buf, n);
    if (n < request) return;
    remaining -= n;
    off += static_cast<uint32_t>(n);
  }
}

void lob_clob_pieces(const CharSet *src, const CharSet *client, uint32_t off, int32_t length, char *buf,
                     const LobPieceIO &io) {
  const bool same = cset_same_encoding(src, client);
  int32_t remaining = length;
  int carried = 0;  // bytes of an incomplete character at the front of buf
  while (remaining > 0) {
    const int request = kLobPieceMax - carried < remaining ? kLobPieceMax - carried : remaining;
    const int n = io.read(io.ctx, off, buf + carried, request);
    const int have = carried + (n > 0 ? n : 0);
    const int whole = lob_whole_chars(src, buf, have);
    if (whole > 0) {
      if (same) {
        io.piece(io.ctx, whole, buf, whole);
      } else {
        int len = 0;
        char *conv = strconv(curr_mem(), src, client, buf, whole, &len);
        try {
          io.piece(io.ctx, whole, conv, len);
        } catch (const ZPEx &) {
          mc_free(conv);
          throw;
        }
        mc_free(conv);
      }
    }
    carried = have - whole;
    if (carried > 0) std::memmove(buf, buf + whole, static_cast<size_t>(carried));
    if (n < request) return;
    remaining -= n;
    off += static_cast<uint32_t>(n);
  }
}

// The reader and the writer of get_lob_data.
struct GetLobWire {
  SessionState *dbc;
  int64_t pos;
};

int getlob_read(void *ctx, uint32_t off, char *buf, int len) {
  return read_lob(static_cast<GetLobWire *>(ctx)->pos, off, buf, len);
}

void getlob_piece(void *ctx, int32_t src, const char *data, int32_t len) {
  SessionState *dbc = static_cast<GetLobWire *>(ctx)->dbc;
  reply_i32(dbc, src);
  reply_i32(dbc, len);
  if (len > 0) dbc_send(dbc, data, len);
}

// Whether user may take a lock of mode on a table: SELECT for the SHARE
// modes, any of INSERT, UPDATE and DELETE for the EXCLUSIVE ones.
bool lock_may_take(int db, int user, int id, int schema, int owner, int mode) {
  auto may = [&](int action) {
    return sys_check_auth(db, user, id, schema, owner, OBJ_TABLE, auth_privilege_code(action));
  };
  if (mode == LOCK_SHARE || mode == LOCK_ROW_SHARE) return may(AUTH_ACT_SELECT);
  return may(AUTH_ACT_INSERT) || may(AUTH_ACT_UPDATE) || may(AUTH_ACT_DELETE);
}

}  // namespace

// Contract: see the header. Bytes are checked one by one up to the
// terminating zero, so a short text is refused without reading past it.
bool lob_locator_decode(const char *text, LobLocator &out) {
  out = LobLocator{};
  if (text == nullptr) return false;
  int len = 0;
  while (len <= kLobLocatorLen && text[len] != 0) len++;
  if (len != kLobLocatorLen) return false;
  if (text[0] != 'B' && text[0] != 'C') return false;
  out.clob = text[0] == 'C';
  const unsigned char last = static_cast<unsigned char>(text[12]);
  if (last != '=') {
    if (!out.clob || last < 1 || last > SYS_CHARSET_NUM) return false;
    out.cset_id = last;
  }
  // 11 characters of 6 bits: 66 bits, the 64 of the position and 2 zero bits.
  uint64_t bits = 0;
  int low = 0;
  for (int i = 1; i <= 11; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int v = c < 128 ? base64_lookup[c] : -1;
    if (v < 0) return false;
    if (i < 11) {
      bits = bits << 6 | static_cast<uint64_t>(v);
    } else {
      bits = bits << 4 | static_cast<uint64_t>(v >> 2);
      low = v & 3;
    }
  }
  if (low != 0) return false;
  // bits holds the 8 bytes in text order, the first byte highest; the
  // position is stored little-endian.
  uint64_t pos = 0;
  for (int i = 0; i < 8; i++) pos |= ((bits >> (56 - 8 * i)) & 0xFF) << (8 * i);
  out.pos = pos;
  return true;
}

bool lob_pos_valid(uint64_t pos, int32_t blks_per_chunk) {
  const uint32_t block = static_cast<uint32_t>((pos >> 16) & 0xFFFF);
  const uint32_t unit = static_cast<uint32_t>((pos >> 12) & 0xF);
  const uint32_t data_off = static_cast<uint32_t>(pos & 0xFFF);
  return blks_per_chunk > 0 && block < static_cast<uint32_t>(blks_per_chunk) && unit <= 3 && data_off <= 0x7FF;
}

// Contract: see the header. The store must be a LOB store; the system
// itself (user -1) passes the right check; a session's local temporary
// table has no catalog row and is its own, so it needs no right. SELECT on
// the table, or else on the column whose store holds the object, is the
// right to read.
void lob_read_check(uint32_t gsto) {
  Thd *thd = curr_thd();
  if (!check_gstore_obj_key(gsto, 0)) getlob_bad_locator();
  GStore rec;
  if (gsto_is_tmp(gsto)) {
    GStore *t = get_tmp_gstore(gsto);
    if (t == nullptr) getlob_bad_locator();
    rec = *t;
  } else if (!cache_get_gstore(gsto, rec)) {
    getlob_bad_locator();
  }
  // Only a LOB store (kind 2, or 3 when temporary) holds large objects.
  if ((rec.store_type() & ~1) != kLobStoreKind) getlob_bad_locator();
  const uint64_t key = rec.obj_key;
  const uint32_t head = rec.is_head() ? gsto : rec.head_tail_no;
  const int db = static_cast<int>(key >> 32);
  const int id = static_cast<int>(static_cast<uint32_t>(key));
  if (key == 0 || db != thd->db_id) getlob_bad_locator();
  if (gsto_is_tmp(gsto)) {
    // Another session's rows of the same table live in other stores.
    const Table *t = get_temp_table(db, id);
    if (t == nullptr || !getlob_table_has_lob_chain(t, head)) getlob_bad_locator();
    if (t->temp_type == 1) return;
  }
  const ObjInfo info = get_obj_info(db, id);
  if (info.obj_type != OBJ_TABLE || info.dropped) getlob_bad_locator();
  if (getlob_may_select(db, thd->user_id, id, info.schema_id, info.owner_id)) return;
  // Without SELECT on the table, the large object's own column must be
  // granted: a grant of other columns reads none of this one.
  const Table *t = open_table(db, id, LOCK_NONE);
  const int col = t != nullptr ? getlob_column_of_chain(t, head) : -1;
  if (!getlob_may_select_column(db, thd->user_id, id, col)) getlob_bad_locator();
}

int lob_whole_chars(const CharSet *cs, const char *buf, int len) {
  const int longest = cs->mbmaxlen > 1 ? static_cast<int>(cs->mbmaxlen) : 1;
  int pos = 0;
  for (;;) {
    pos += strwlen(cs, buf + pos, len - pos);
    if (pos >= len) return len;
    // What stops the well-formed run short of the end is either the start
    // of a character cut by the read, or a byte that no character begins
    // with, which goes out with the rest.
    if (len - pos < longest) return pos;
    pos++;
  }
}

// Contract: see the header. One buffer of min(length, 65536) bytes from the
// current memory context serves every read.
void lob_stream_pieces(const CharSet *src_cs, const CharSet *client_cs, uint32_t off, int32_t length,
                       const LobPieceIO &io) {
  if (length <= 0) return;
  const int cap = length < kLobPieceMax ? length : kLobPieceMax;
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(cap)));
  try {
    if (src_cs == nullptr)
      lob_blob_pieces(off, length, buf, io);
    else
      lob_clob_pieces(src_cs, client_cs, off, length, buf, io);
  } catch (const ZPEx &) {
    mc_free(buf);
    throw;
  }
  mc_free(buf);
}

// Contract: one read-only command; every check comes before the first byte
// of the reply; an error of a read afterwards leaves the row unfinished and
// passes on.
void get_lob_data(GetLobStmt *stmt) {
  Thd *thd = curr_thd();
  SessionState *dbc = thd->conn;
  if (dbc == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  tx_model->begin_command(true);
  LobLocator loc;
  if (!lob_locator_decode(stmt->lob_ref, loc) || !lob_pos_valid(loc.pos, blks_per_chunk())) getlob_bad_locator();
  lob_read_check(static_cast<uint32_t>(loc.pos >> 32));
  const CharSet *src = nullptr;
  if (loc.clob) {
    if (loc.cset_id != 0) {
      src = charset_by_id(loc.cset_id);
      if (src == nullptr) getlob_bad_locator();
    } else {
      src = dbc->db_charset != nullptr ? dbc->db_charset : &zp_charset_utf8_general_ci;
    }
  }
  ReplyCol col = {loc.clob ? "CLOBDATA" : "LOBDATA", loc.clob ? TID_CHAR : TID_BIN, -1, 0};
  reply_header(dbc, &col, 1);
  reply_byte(dbc, 'R');
  GetLobWire wire = {dbc, static_cast<int64_t>(loc.pos)};
  LobPieceIO io = {&wire, getlob_read, getlob_piece};
  lob_stream_pieces(src, reply_client_cset(dbc), static_cast<uint32_t>(stmt->offset), stmt->limit, io);
  reply_i32(dbc, 0);
  tx_model->end_command();
}

// Contract: the audit step, then one command in which every table, in
// statement order, passes its right check and is opened in the statement's
// lock mode within its wait time. A name that is no registered table (a
// session temporary table, a system table) takes no lock; a system table
// still needs the right.
void dml_do_lock(LockStmt *stmt) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const int mode = stmt->lock_mode;
  if (mode < LOCK_SHARE || mode > LOCK_ROW_EXCLUSIVE) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  ddl_audit(kLobLockAuditAction, db, 0, 0, 0, nullptr, kLobLockAuditKind, kLobLockAuditOper);
  tx_model->begin_command(true);
  foreach_cell(c, stmt->tables) {
    const char *name = static_cast<const char *>(lfirst(c));
    const ObjInfo info = get_obj_info(db, 0, name);
    if (info.obj_type == OBJ_TABLE &&
        !lock_may_take(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, mode))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    const int level_before = thd->err_level, no_before = thd->err_no;
    Table *t = open_table(db, name, static_cast<LockT>(mode), stmt->wait);
    if (t == nullptr) {
      // An error the opening recorded without raising it is the answer.
      if (thd->err_level >= 2 && (thd->err_level != level_before || thd->err_no != no_before)) zp_raise0();
      zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
    }
    const bool checked = info.obj_type == OBJ_TABLE && info.obj_id == t->obj_id;
    if (!checked && t->temp_type != 1 &&
        !lock_may_take(t->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, mode))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  tx_model->end_command();
}
