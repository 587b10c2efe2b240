// Builders of the backup, export, restore, import, load and encryption
// statements. See gram_backup.h.
#include "parser/gram_backup.h"

#include "frame/memctx.h"
#include "parser/gram_build.h"

TransRange *trans_range(int64_t first, int64_t last) {
  TransRange *r = static_cast<TransRange *>(mc_alloc(curr_mem(), sizeof(TransRange)));
  r->first = first;
  r->last = last;
  return r;
}

BackupPath *backup_path(uint8_t append, char *path) {
  BackupPath *p = static_cast<BackupPath *>(mc_alloc(curr_mem(), sizeof(BackupPath)));
  p->append = append;
  p->path = path;
  return p;
}

// Contract: blanks, then an optional '-', then the decimal digits up to the
// first other character; no digits give 0. The digits are accumulated with
// an overflow check, so a number past the int64 range is refused rather
// than wrapped.
int64_t leading_int64(const char *text, const TokLoc &loc) {
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool neg = *p == '-';
  if (neg) ++p;
  uint64_t v = 0;
  const uint64_t limit = neg ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (v > (limit - digit) / 10) {
      GRAM_ERR(loc, ERR_DATA_OVERFLOW);
      return 0;
    }
    v = v * 10 + digit;
  }
  if (!neg) return static_cast<int64_t>(v);
  return v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
}

BackupStmt *make_export(int kind, char *object, TransRange *range, char *encryptor, int32_t compress,
                        int32_t parallel) {
  BackupStmt *b = new_node<BackupStmt>(T_BackupStmt);
  b->backup_kind = kind;
  b->object = object;
  b->trans_from = range->first;
  b->trans_to = range->last;
  b->encryptor = encryptor;
  b->compress = compress;
  b->parallel = parallel;
  return b;
}

BackupStmt *make_backup(int kind, char *object, BackupPath *path, char *encryptor, int32_t compress,
                        uint8_t all_nodes) {
  BackupStmt *b = new_node<BackupStmt>(T_BackupStmt);
  b->backup_kind = kind;
  b->object = object;
  b->append = path->append;
  b->path = path->path;
  b->encryptor = encryptor;
  b->compress = compress;
  b->all_nodes = all_nodes;
  return b;
}

ImportStmt *make_import_stream(int32_t append_mode, char *table, char *record_sep, char *field_sep,
                               int32_t import_mode) {
  ImportStmt *i = new_node<ImportStmt>(T_ImportStmt);
  i->import_kind = IMPORT_TABLE;
  i->append_mode = append_mode;
  i->object = table;
  i->record_sep = record_sep;
  i->field_sep = field_sep;
  i->import_mode = import_mode;
  return i;
}

ImportStmt *make_import_query(int32_t append_mode, char *table, List *columns, Node *query) {
  ImportStmt *i = make_import_stream(append_mode, table, nullptr, nullptr, 1);
  i->columns = columns;
  i->query = query;
  return i;
}

ImportStmt *make_restore(int kind, char *object, char *rename_to, char *path, char *encryptor, int32_t parallel,
                         uint8_t reindex, uint8_t all_nodes) {
  ImportStmt *i = new_node<ImportStmt>(T_ImportStmt);
  i->import_kind = kind;
  i->object = object;
  i->rename_to = rename_to;
  i->path = path;
  i->encryptor = encryptor;
  i->parallel = parallel;
  i->reindex = reindex;
  i->all_nodes = all_nodes;
  return i;
}

ImportStmt *restore_until(char *until_time, int64_t until_trans) {
  ImportStmt *i = new_node<ImportStmt>(T_ImportStmt);
  i->until_time = until_time;
  i->until_trans = until_trans;
  return i;
}

ImportStmt *make_load(int32_t append_mode, char *table, char *record_sep, char *field_sep, int32_t parallel) {
  ImportStmt *i = new_node<ImportStmt>(T_ImportStmt);
  i->import_kind = IMPORT_LOAD_TABLE;
  i->append_mode = append_mode;
  i->object = table;
  i->record_sep = record_sep;
  i->field_sep = field_sep;
  i->parallel = parallel;
  return i;
}

CreateEncryptStmt *make_create_encryptor(char *encryptor, char *key_text) {
  CreateEncryptStmt *c = new_node<CreateEncryptStmt>(T_CreateEncryptStmt);
  c->encryptor = encryptor;
  c->key_text = key_text;
  return c;
}

EncryptStmt *encrypt_by_number(int kind, char *object, int32_t n, uint8_t cascade, uint8_t force,
                               const TokLoc &loc) {
  EncryptStmt *e = encrypt_by_name(kind, object, nullptr, cascade, force);
  e->encryptor_no = n;
  // n - 2 as an unsigned number: below 2 (negatives included) and above 255
  // both fall outside 0..253.
  if (static_cast<uint32_t>(n) - 2u > 253u) GRAM_ERR(loc, static_cast<ZPErrNo>(1170));
  return e;
}

EncryptStmt *encrypt_by_name(int kind, char *object, char *encryptor, uint8_t cascade, uint8_t force) {
  EncryptStmt *e = new_node<EncryptStmt>(T_EncryptStmt);
  e->encrypt_kind = kind;
  e->object = object;
  e->encryptor = encryptor;
  e->cascade = cascade;
  e->force = force;
  return e;
}

DecryptStmt *make_decrypt(List *tables) {
  DecryptStmt *d = new_node<DecryptStmt>(T_DecryptStmt);
  d->tables = tables;
  return d;
}

StartEncryptdb *make_start_encryptdb(char *password) {
  StartEncryptdb *s = new_node<StartEncryptdb>(T_StartEncryptdb);
  s->password = password;
  return s;
}
