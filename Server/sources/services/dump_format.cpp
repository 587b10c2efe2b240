// The logical dump format; see dump_format.h.
#include "services/dump_format.h"

#include <cstring>
#include <vector>

#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "services/table_dump.h"
#include "storage/backup_file.h"
#include "storage/record.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr int kErrDamaged = 822;        // "备份数据含有错误(%s)"
constexpr int kErrHeadFormat = 835;     // "文件%s的头部格式错误"
constexpr int kErrAppendVersion = 836;  // "文件%s的版本与当前数据库版本不合"
constexpr int kErrOpen = 839;           // the file cannot be opened
constexpr int kErrVersion = 841;        // "备份文件与当前服务程序版本不符"
constexpr int kErrPassword = 1121;      // "解密口令错误"
constexpr int kErrAppendPassword = 1241;
constexpr int kErrAppendCompress = 1242;
constexpr int kLobPiece = 65536;

void put_i32(BackupFile *bf, int32_t v) {
  char b[4];
  for (int i = 0; i < 4; i++) b[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  bf->write_file(b, 4);
}

void put_i64(BackupFile *bf, int64_t v) {
  char b[8];
  for (int i = 0; i < 8; i++) b[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  bf->write_file(b, 8);
}

bool ascii_prefix_eq(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

bool name_eq(const char *a, const char *b) {
  return std::strlen(a) == std::strlen(b) && ascii_prefix_eq(a, b, std::strlen(a));
}

// The value of a non-NULL cell as written: its length and, for a large
// object, its descriptor.
struct CellOut {
  int64_t len = 0;
  const Blob *lob = nullptr;
};

CellOut cell_out(const TType *type, const ZPVar *v) {
  CellOut c;
  if (type != nullptr && type->is_large) {
    c.lob = var_blob(v);
    c.len = c.lob != nullptr ? c.lob->len : 0;
    if (c.lob != nullptr && blob_kind(c.lob) == LOB_CLIENT) zp_raise(ZP_ERROR, ERR_TUP_DATA);
    return c;
  }
  c.len = v->len;
  return c;
}

void put_lob(BackupFile *bf, const Blob *b) {
  if (b == nullptr || b->len == 0) return;
  if (blob_kind(b) != LOB_STORED) {
    const char *p = blob_bytes(b);
    if (p == nullptr) zp_raise(ZP_ERROR, ERR_TUP_DATA);
    bf->write_file(p, b->len);
    return;
  }
  LobCtl ctl{};
  open_lob(&ctl, b->ref.lob_id, 0);
  std::vector<char> piece(kLobPiece);
  for (int64_t off = 0; off < b->len;) {
    const int64_t want = b->len - off < kLobPiece ? b->len - off : kLobPiece;
    const int64_t got = read_lob(&ctl, off, piece.data(), want);
    // A stored object shorter than its descriptor says is damaged: the row
    // would otherwise be written with a wrong length.
    if (got != want) zp_raise(ZP_ERROR, ERR_TUP_DATA);
    bf->write_file(piece.data(), got);
    off += got;
  }
}

}  // namespace

void dump_put_stext(BackupFile *bf, const char *text, size_t len) {
  bf->write_file("S", 1);
  put_i32(bf, static_cast<int32_t>(len));
  if (len > 0) bf->write_file(text, static_cast<int64_t>(len));
}

std::string dump_get_stext(SimpleBackupFile *bf) {
  char tag = 0;
  if (bf->read_file(&tag, 1) != 1 || tag != 'S') zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  const int32_t n = dump_get_i32(bf);
  if (n < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0 && bf->read_file(s.data(), n) != n) {
    const char *e = bf->entry_name();
    zp_raise(ZP_ERROR, kErrDamaged, e != nullptr ? e : "");
  }
  return s;
}

int32_t dump_get_i32(BackupFile *bf) {
  unsigned char b[4];
  if (bf->read_file(b, 4) != 4) return 0;
  return static_cast<int32_t>(b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24));
}

int64_t dump_get_i64(BackupFile *bf) {
  unsigned char b[8];
  if (bf->read_file(b, 8) != 8) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | b[i];
  return static_cast<int64_t>(v);
}

void dump_write_header(BackupFile *bf) {
  bf->entry_begin(DUMP_HEADER_ENTRY);
  dump_put_stext(bf, DUMP_VERSION_TEXT, std::strlen(DUMP_VERSION_TEXT));
  bf->entry_end();
}

void dump_write_attr(BackupFile *bf, const char *password, int compress) {
  const bool pw = password != nullptr && password[0] != 0;
  bf->entry_begin(DUMP_ATTR_ENTRY);
  put_i32(bf, pw ? 1 : 0);
  if (pw) {
    unsigned char d[16];
    str_md5(password, static_cast<int>(std::strlen(password)), d);
    dump_put_stext(bf, reinterpret_cast<const char *>(d), 16);
  }
  put_i32(bf, compress > 0 ? 1 : 0);
  bf->entry_end();
  if (pw) bf->set_encrypt_mode(1, password, static_cast<int>(std::strlen(password)));
  if (compress > 0) bf->set_compress_mode(compress);
}

void dump_put_cells(BackupFile *bf, int n, const TType *const *types, const ZPVar *const *cells) {
  std::vector<unsigned char> map(static_cast<size_t>((n + 3) / 4), 0);
  std::vector<CellOut> outs(static_cast<size_t>(n));
  int64_t total = static_cast<int64_t>(map.size());
  for (int k = 0; k < n; k++) {
    const ZPVar *v = cells[k];
    if (var_is_null(v)) {
      map[static_cast<size_t>(k / 4)] |= static_cast<unsigned char>(1u << (2 * (k % 4)));
      continue;
    }
    outs[static_cast<size_t>(k)] = cell_out(types[k], v);
    const int64_t l = outs[static_cast<size_t>(k)].len;
    if (l >= 0x8000) {
      map[static_cast<size_t>(k / 4)] |= static_cast<unsigned char>(2u << (2 * (k % 4)));
      total += 4 + l;
    } else {
      total += 2 + l;
    }
  }
  put_i64(bf, total);
  bf->write_file(map.data(), static_cast<int64_t>(map.size()));
  for (int k = 0; k < n; k++) {
    const ZPVar *v = cells[k];
    if (var_is_null(v)) continue;
    const CellOut &c = outs[static_cast<size_t>(k)];
    if (c.len >= 0x8000) {
      put_i32(bf, static_cast<int32_t>(c.len));
    } else {
      const uint16_t l = static_cast<uint16_t>(c.len);
      char b[2] = {static_cast<char>(l), static_cast<char>(l >> 8)};
      bf->write_file(b, 2);
    }
    if (types[k] != nullptr && types[k]->is_large)
      put_lob(bf, c.lob);
    else if (c.len > 0)
      bf->write_file(var_data(v), c.len);
  }
}

void dump_put_row(BackupFile *bf, Table *t, const Record *rec) {
  std::vector<const TType *> types;
  std::vector<const ZPVar *> cells;
  for (int i = 0; i < t->field_num; i++) {
    if (t->fields[i].deleted) continue;
    types.push_back(t->fields[i].type);
    cells.push_back(&rec->cols[i]);
  }
  dump_put_cells(bf, static_cast<int>(cells.size()), types.data(), cells.data());
}

void dump_row_to_record(Table *t, const char *row, int64_t len, Record *rec, const CharSet *cs) {
  int n = 0;
  for (int i = 0; i < t->field_num; i++) {
    var_set_null(&rec->cols[i]);
    if (!t->fields[i].deleted) n++;
  }
  const int64_t map_len = (n + 3) / 4;
  if (len < map_len) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  const unsigned char *map = reinterpret_cast<const unsigned char *>(row);
  int64_t p = map_len;
  int k = 0;
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted) continue;
    const unsigned bits = (map[k / 4] >> (2 * (k % 4))) & 3u;
    k++;
    if (bits & 1u) continue;
    int64_t l = 0;
    if (bits & 2u) {
      if (p + 4 > len) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      const unsigned char *b = reinterpret_cast<const unsigned char *>(row + p);
      l = static_cast<int32_t>(b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24));
      p += 4;
    } else {
      if (p + 2 > len) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      const unsigned char *b = reinterpret_cast<const unsigned char *>(row + p);
      l = b[0] | (b[1] << 8);
      p += 2;
    }
    if (l < 0 || p + l > len) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    if (f.type == nullptr || f.type->restore == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    f.type->restore(row + p, &rec->cols[i], static_cast<int>(l), cs);
    p += l;
  }
  if (p != len) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
}

// ---- readers ------------------------------------------------------------------------

DumpReader::~DumpReader() { bf_close(bf); }

namespace {

// Contract: the header entry of the first position: its name from the first
// blank on agrees with " Dump File" in nine characters, its S-text from the
// first blank on with " Dump" in five; else head_err / version_err.
void check_header(SimpleBackupFile *bf, const std::string &db_path, int version_err) {
  const char *name = bf->first_entry();
  const char *sp = name != nullptr ? std::strchr(name, ' ') : nullptr;
  if (sp == nullptr || !ascii_prefix_eq(sp, " Dump File", 9)) zp_raise(ZP_ERROR, kErrHeadFormat, db_path.c_str());
  const std::string v = dump_get_stext(bf);
  const size_t b = v.find(' ');
  if (b == std::string::npos || v.size() - b < 5 || !ascii_prefix_eq(v.c_str() + b, " Dump", 5)) {
    if (version_err == kErrAppendVersion) zp_raise(ZP_ERROR, version_err, db_path.c_str());
    zp_raise(ZP_ERROR, version_err);
  }
}

// The attribute entry when it is the second one: (flag, digest, compress);
// false when there is none (the file stays at the second entry).
bool read_attr(SimpleBackupFile *bf, int32_t *flag, std::string *digest, int32_t *compress) {
  const char *n = bf->next_entry();
  *flag = 0;
  *compress = 0;
  digest->clear();
  if (n == nullptr || !name_eq(n, DUMP_ATTR_ENTRY)) return false;
  unsigned char b[4];
  if (bf->read_file(b, 4) == 4) {
    *flag = static_cast<int32_t>(b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24));
    if (*flag > 0) *digest = dump_get_stext(bf);
  }
  *compress = dump_get_i32(bf);
  return true;
}

bool digest_matches(const std::string &stored, const char *password) {
  if (password == nullptr || password[0] == 0 || stored.size() < 16) return false;
  unsigned char d[16];
  str_md5(password, static_cast<int>(std::strlen(password)), d);
  return std::memcmp(d, stored.data(), 16) == 0;
}

}  // namespace

void dump_open_read(DumpReader &r, const std::string &db_path, const char *password) {
  r.db_path = db_path;
  const std::string os = dump_os_path(db_path);
  r.bf = bf_open(os.c_str());
  if (r.bf == nullptr) zp_raise(ZP_ERROR, kErrOpen, db_path.c_str());
  SimpleBackupFile *bf = r.bf;
  // A file that does not even start as a dump is told so, before it is
  // judged complete or not.
  const char *first = bf->first_entry();
  const char *sp = first != nullptr ? std::strchr(first, ' ') : nullptr;
  if (sp == nullptr || !ascii_prefix_eq(sp, " Dump File", 9)) zp_raise(ZP_ERROR, kErrHeadFormat, db_path.c_str());
  const BfCheck chk = bf_read_check(bf);
  const bool have_pw = password != nullptr && password[0] != 0;
  if (chk.keyed && !have_pw) zp_raise(ZP_ERROR, kErrPassword);
  const char *key = chk.keyed ? password : nullptr;
  const int key_len = chk.keyed ? static_cast<int>(std::strlen(password)) : 0;
  const std::string bad = bf_verify(bf, chk, key, key_len);
  if (!bad.empty()) {
    // Under a key every value differs when the key is wrong: the password's
    // digest in the attribute entry tells a wrong password from damage.
    if (chk.keyed) {
      int32_t flag = 0, comp = 0;
      std::string digest;
      try {
        bf->first_entry();
        if (read_attr(bf, &flag, &digest, &comp) && !digest_matches(digest, password))
          zp_raise(ZP_ERROR, kErrPassword);
      } catch (ZPEx &) {
        if (curr_thd()->err_no == kErrPassword) throw;
      }
    }
    zp_raise(ZP_ERROR, kErrDamaged, bad.c_str());
  }
  check_header(bf, db_path, kErrVersion);
  int32_t flag = 0, comp = 0;
  std::string digest;
  if (read_attr(bf, &flag, &digest, &comp)) {
    r.attr = true;
    if (flag > 0) {
      if (!digest_matches(digest, password)) zp_raise(ZP_ERROR, kErrPassword);
      bf->set_encrypt_mode(flag, password, static_cast<int>(std::strlen(password)));
      r.keyed = true;
    }
    bf->set_compress_mode(comp);
  } else {
    // No attribute entry: the entry met is the first of the contents.
    bf->first_entry();
  }
}

void dump_check_append(SimpleBackupFile *bf, const std::string &db_path, const char *password, int compress) {
  check_header(bf, db_path, kErrAppendVersion);
  int32_t flag = 0, comp = 0;
  std::string digest;
  if (!read_attr(bf, &flag, &digest, &comp)) return;
  const bool have_pw = password != nullptr && password[0] != 0;
  if (flag > 0 ? !digest_matches(digest, password) : have_pw) zp_raise(ZP_ERROR, kErrAppendPassword);
  if ((comp > 0) != (compress > 0)) zp_raise(ZP_ERROR, kErrAppendCompress);
}

std::string dump_pad63(const std::string &name) {
  if (name.size() > 63) return name;
  std::string s = name + " ";
  while (s.size() < 63) s += '-';
  return s;
}

void dump_send_msg(const std::string &text) {
  SessionState *s = curr_thd()->conn;
  if (s == nullptr || s->ops == nullptr) return;
  const char *p = text.data();
  int len = static_cast<int>(text.size());
  char *conv = nullptr;
  if (s->sess_cset != nullptr && s->sess_cset != &zp_charset_utf8_general_ci && len > 0) {
    conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, s->sess_cset, p, len, &len);
    p = conv;
  }
  const uint8_t head[5] = {'M', static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                           static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  dbc_send(s, head, 5);
  if (len > 0) dbc_send(s, p, len);
  if (conv != nullptr) mc_free(conv);
  dbc_flush(s);
}

void dump_send_warning(const std::string &table) {
  Thd *t = curr_thd();
  SessionState *s = t->conn;
  if (s == nullptr || s->ops == nullptr) return;
  std::string msg = "[E" + std::to_string(t->err_code) + "] " + t->err_msg + " (table " + table + ")";
  if (s->sess_cset != nullptr && s->sess_cset != &zp_charset_utf8_general_ci) {
    int n = 0;
    char *conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, s->sess_cset, msg.c_str(),
                         static_cast<int>(msg.size()), &n);
    msg.assign(conv, static_cast<size_t>(n));
    mc_free(conv);
  }
  msg.push_back('\0');
  const uint32_t len = static_cast<uint32_t>(msg.size());
  const uint8_t head[5] = {'W', static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                           static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  dbc_send(s, head, 5);
  dbc_send(s, msg.data(), static_cast<int>(msg.size()));
  dbc_flush(s);
}
