// Modify-log files and the definition cache; see modi_log.h.
#include "services/capture/modi_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"

MLogParti modi_partis[MODI_PARTI_MAX];
int modi_thd_num = 0;
int64_t modi_pice_len = 100LL * 1048576;
std::string modi_os_root = "./ZHOME/ZMODI";
void (*modi_record_max_fn)(int db, int parti, int fno) = nullptr;

namespace mlog {

pthread_rwlock_t ddl_modi_hash_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
ModiTable *ddl_modi_hash_tab[1024];

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

std::string db_dir(int db) { return db == 0 ? modi_os_root : modi_os_root + "/DB" + hex8(static_cast<uint32_t>(db)); }

void make_dir(const std::string &p) { (void)mkdir(p.c_str(), 0770); }

// Opens for reading and writing without access-time updates; a file the
// process does not own refuses O_NOATIME with EPERM, and is opened again
// without it.
int open_rw(const std::string &path, bool create) {
  int flags = O_RDWR | O_NOATIME | (create ? O_CREAT : 0);
  int fd = open(path.c_str(), flags, 0660);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), flags & ~O_NOATIME, 0660);
  return fd;
}

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool read_all(int fd, char *p, size_t n) {
  while (n > 0) {
    ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void record_fno(const ModiLog *log, uint32_t fno) {
  if (modi_record_max_fn != nullptr && modi_partis[log->parti].major)
    modi_record_max_fn(log->db, static_cast<int>(log->parti), static_cast<int>(fno));
}

// The end-of-file record: 60 zero bytes but ACTION 127, with FNO and FPOS
// when given.
bool write_eof(int fd, uint32_t fno, int64_t fpos) {
  char h[MODI_REC_HDR] = {};
  h[RH_ACTION] = static_cast<char>(MODI_EOF);
  modi_wr<uint32_t>(h, RH_FNO, fno);
  modi_wr<int64_t>(h, RH_FPOS, fpos);
  return write_all(fd, h, sizeof h);
}

}  // namespace mlog
using namespace mlog;

// Contract: the data file ends on a record boundary: the records are walked
// from the start and a last record cut short by a crash is cut off, so
// that appends go on after the last whole record. A file that already ends
// with an end record (the crash came before the next file was begun) is
// left, and the log begins the next file.
bool check_log_tail(ModiLog *log) {
  int64_t off = 0;
  char h[MODI_REC_HDR];
  while (off + static_cast<int64_t>(MODI_REC_HDR) <= log->len) {
    if (pread(log->fd, h, sizeof h, off) != static_cast<ssize_t>(sizeof h)) break;
    if (static_cast<uint8_t>(h[RH_ACTION]) == MODI_EOF) {
      const int nfd = open_modi_log_file(log->db, log->parti, log->fno + 1, true);
      if (nfd < 0) return false;
      close(log->fd);
      log->fd = nfd;
      log->fno++;
      record_fno(log, log->fno);
      log->len = lseek(log->fd, 0, SEEK_END);
      off = 0;
      continue;
    }
    const int64_t next = off + MODI_REC_HDR + modi_rd<uint32_t>(h, RH_LEN);
    if (next > log->len) break;
    off = next;
  }
  if (off == log->len) return true;
  reg_sys_trace("ZMODI", "modify log(DB_%d_%d_%u) cut from %lld to %lld bytes", log->db, (int)log->parti, log->fno,
                (long long)log->len, (long long)off);
  if (ftruncate(log->fd, off) != 0) return false;
  log->len = off;
  lseek(log->fd, off, SEEK_SET);
  return true;
}

void init_modi_parti(MLogParti *s) {
  pthread_mutex_init(&s->q_mu, nullptr);
  sem_init(&s->q_sem, 0, 0);
  pthread_mutex_init(&s->list_mu, nullptr);
  s->q_head = s->q_tail = nullptr;
  s->logs = s->shared = nullptr;
}

std::string modi_data_path(int db, uint32_t parti, uint32_t fno) {
  if (db == 0) return modi_os_root + "/ZP_" + hex8(parti) + "_" + hex8(fno) + ".DMF";
  return db_dir(db) + "/DB_" + hex8(parti) + "_" + hex8(fno) + ".DMF";
}

std::string modi_meta_path(int db, uint32_t parti) {
  char b[32];
  std::snprintf(b, sizeof b, "%03X", parti);
  if (db == 0) return modi_os_root + "/META/ZP_" + b + ".meta";
  return db_dir(db) + "/META/DB_" + b + ".meta";
}

// Contract: creates the database directory first; an open that fails is
// tried again with O_CREAT when create is set, else once more after 3 s.
int open_modi_log_file(int db, uint32_t parti, uint32_t fno, bool create) {
  if (db != 0) make_dir(db_dir(db));
  const std::string p = modi_data_path(db, parti, fno);
  int fd = open_rw(p, false);
  if (fd > 0) return fd;
  if (fd == 0) close(fd);
  if (create) return open_rw(p, true);
  sleep(3);
  return open_rw(p, false);
}

int open_modi_meta_file(int db, uint32_t parti, bool create) {
  if (db != 0) make_dir(db_dir(db));
  make_dir(db_dir(db) + "/META");
  const std::string p = modi_meta_path(db, parti);
  int fd = open_rw(p, false);
  if (fd > 0) return fd;
  if (fd == 0) close(fd);
  if (create) return open_rw(p, true);
  sleep(3);
  return open_rw(p, false);
}

int64_t get_mlog_file_len(int db, uint32_t parti, uint32_t fno) {
  if (db != 0) make_dir(db_dir(db));
  struct stat st;
  if (stat(modi_data_path(db, parti, fno).c_str(), &st) != 0) return 0;
  return st.st_size;
}

int64_t check_modi_log_file(int db, uint32_t parti, uint32_t fno, int64_t) {
  return get_mlog_file_len(db, parti, fno);
}

int64_t get_log_last_finfo(int db, uint32_t parti, int64_t *len) {
  *len = 0;
  const std::string dir = db_dir(db);
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  const std::string prefix = (db == 0 ? "ZP_" : "DB_") + hex8(parti) + "_";
  int64_t best = -1;
  std::string best_name;
  while (struct dirent *e = readdir(d)) {
    const char *name = e->d_name;
    if (std::strlen(name) < 12 || strncasecmp(name, prefix.c_str(), 12) != 0) continue;
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr || dot - name < 8) continue;
    uint32_t v = 0;
    bool ok = true;
    for (const char *p = dot - 8; p < dot && ok; p++) {
      const char c = *p;
      if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint32_t>(c - '0');
      else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<uint32_t>(c - 'A' + 10);
      else ok = false;
    }
    if (!ok) continue;
    if (static_cast<int64_t>(v) > best) {
      best = v;
      best_name = name;
    }
  }
  closedir(d);
  if (best >= 0) {
    struct stat st;
    if (stat((dir + "/" + best_name).c_str(), &st) == 0) *len = st.st_size;
  }
  return best;
}

// ---- the log -------------------------------------------------------------------------

ModiLog *modi_log_open(int db, uint32_t parti, uint32_t fno) {
  auto *log = static_cast<ModiLog *>(std::calloc(1, sizeof(ModiLog)));
  if (log == nullptr) return nullptr;
  log->db = db;
  log->parti = parti;
  log->fno = fno;
  pthread_mutex_init(&log->mu, nullptr);
  log->fd = open_modi_log_file(db, parti, fno, true);
  log->meta_fd = open_modi_meta_file(db, parti, true);
  if (log->fd < 0 || log->meta_fd < 0) {
    reg_sys_trace("ZMODI", "open modify log(DB_%d_%d_%u) failed,errno=%d", db, (int)parti, fno, errno);
    modi_log_close(log);
    return nullptr;
  }
  log->len = lseek(log->fd, 0, SEEK_END);
  if (!check_log_tail(log)) {
    modi_log_close(log);
    return nullptr;
  }
  // The definitions of the meta file, each at the position it had in the
  // data files.
  char h[MODI_REC_HDR];
  while (read_all(log->meta_fd, h, sizeof h)) {
    const uint32_t n = modi_rd<uint32_t>(h, RH_LEN);
    ModiData *d = static_cast<ModiData *>(std::calloc(1, sizeof(ModiData) + n));
    if (d == nullptr) break;
    std::memcpy(d->hdr, h, sizeof h);
    if (!read_all(log->meta_fd, d->data, n)) {
      std::free(d);
      break;
    }
    d->hdr[RH_PARTI] = static_cast<char>(parti);
    cache_add_ddl_modi_log(d);
    std::free(d);
  }
  lseek(log->meta_fd, 0, SEEK_END);
  return log;
}

void modi_log_close(ModiLog *log) {
  if (log == nullptr) return;
  if (log->fd >= 0) close(log->fd);
  if (log->meta_fd >= 0) close(log->meta_fd);
  pthread_mutex_destroy(&log->mu);
  std::free(log);
}

bool ModiLog::sync() {
  if (!dirty || fd < 0) return true;
  if (fdatasync(fd) != 0) {
    reg_sys_trace("ZMODI", "fdatasync modify log(DB_%d_%d_%u) failed,errno=%d", db, (int)parti, fno, errno);
    return false;
  }
  dirty = false;
  return true;
}

bool ModiLog::write_item(ModiData *item) {
  MutexGuard g(&mu);
  const uint8_t action = item_action(item);
  if (fd < 0) {
    reg_sys_trace("ZMODI", "modify log(DB_%d_%d) is closed", db, (int)parti);
    return false;
  }
  if (action == MODI_FLUSH) {
    dirty = true;
    if (!sync()) return false;
    if (item_src(item) == my_node_id) __atomic_store_n(&flushed_tid, item_tran(item), __ATOMIC_RELEASE);
    return true;
  }
  const uint32_t n = item_len(item);
  modi_wr<uint32_t>(item->hdr, RH_FNO, fno);
  modi_wr<uint32_t>(item->hdr, RH_FNO + 4, 0);
  modi_wr<int64_t>(item->hdr, RH_FPOS, len);
  // Header and data are one block in the item: one write.
  if (!write_all(fd, item->hdr, MODI_REC_HDR + n)) {
    const int err = errno;
    if (ftruncate(fd, len) != 0) {
    }
    lseek(fd, len, SEEK_SET);
    reg_sys_trace("ZMODI", "write modify log(DB_%d_%d_%u) failed,errno=%d", db, (int)parti, fno, err);
    return false;
  }
  len += MODI_REC_HDR + n;
  dirty = true;
  if (action == MODI_CREATE || action == MODI_ALTER) {
    const off_t at = lseek(meta_fd, 0, SEEK_END);
    if (!write_all(meta_fd, item->hdr, MODI_REC_HDR + n) || fdatasync(meta_fd) != 0) {
      if (ftruncate(meta_fd, at) != 0) {
      }
      reg_sys_trace("ZMODI", "write modify meta(DB_%d_%d) failed,errno=%d", db, (int)parti, errno);
      return false;
    }
    cache_add_ddl_modi_log(item);
  }
  if (action == MODI_DROP_DB && item_db(item) == db) {
    bool ok = write_eof(fd, 0, 0) && fdatasync(fd) == 0;
    close(fd);
    close(meta_fd);
    fd = meta_fd = -1;
    return ok;
  }
  if (len >= modi_pice_len || action == MODI_SWITCH) return next_file();
  return true;
}

bool ModiLog::next_file() {
  // The ended file is complete on disk before the next one begins, so a
  // reader never finds a later file ahead of an unforced earlier one.
  if (!write_eof(fd, 0, 0) || fdatasync(fd) != 0) {
    reg_sys_trace("ZMODI", "end modify log(DB_%d_%d_%u) failed,errno=%d", db, (int)parti, fno, errno);
    return false;
  }
  const int nfd = open_modi_log_file(db, parti, fno + 1, true);
  if (nfd < 0) {
    reg_sys_trace("ZMODI", "open modify log(DB_%d_%d_%u) failed,errno=%d", db, (int)parti, fno + 1, errno);
    return false;
  }
  close(fd);
  fd = nfd;
  fno++;
  len = 0;
  dirty = false;
  record_fno(this, fno);
  return true;
}

// Contract: row records (ACTION 1 to 3) in order, as write_item writes them
// one by one, but in one writev: the run stops after the record that
// reaches the piece length, whose file then ends. *taken tells how many
// were written; a failure leaves the length as it was and fails them all.
bool ModiLog::write_rows(ModiData *const *items, int n, int *taken) {
  MutexGuard g(&mu);
  *taken = 0;
  if (fd < 0) {
    reg_sys_trace("ZMODI", "modify log(DB_%d_%d) is closed", db, (int)parti);
    *taken = n > 0 ? 1 : 0;
    return false;
  }
  enum { kMaxIov = 1024 };
  struct iovec iov[kMaxIov];
  int k = 0;
  int64_t pos = len;
  while (k < n && k < kMaxIov) {
    ModiData *d = items[k];
    const uint32_t dl = item_len(d);
    modi_wr<uint32_t>(d->hdr, RH_FNO, fno);
    modi_wr<uint32_t>(d->hdr, RH_FNO + 4, 0);
    modi_wr<int64_t>(d->hdr, RH_FPOS, pos);
    iov[k].iov_base = d->hdr;
    iov[k].iov_len = MODI_REC_HDR + dl;
    pos += MODI_REC_HDR + dl;
    k++;
    if (pos >= modi_pice_len) break;
  }
  *taken = k;
  // A short write goes on where it stopped.
  int first = 0;
  size_t skip = 0;
  while (first < k) {
    struct iovec *v = iov + first;
    v->iov_base = static_cast<char *>(v->iov_base) + skip;
    v->iov_len -= skip;
    ssize_t w = writev(fd, v, k - first);
    if (w < 0 && errno == EINTR) {
      skip = 0;
      continue;
    }
    if (w <= 0) {
      const int err = errno;
      if (ftruncate(fd, len) != 0) {
      }
      lseek(fd, len, SEEK_SET);
      reg_sys_trace("ZMODI", "write modify log(DB_%d_%d_%u) failed,errno=%d", db, (int)parti, fno, err);
      return false;
    }
    size_t left = static_cast<size_t>(w);
    skip = 0;
    while (first < k && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    skip = left;
  }
  len = pos;
  dirty = true;
  if (len >= modi_pice_len) return next_file();
  return true;
}

bool ModiLog::end_segment(int32_t *db_out, uint32_t *fno_out) {
  *db_out = db;
  if (fd < 0 || !write_eof(fd, fno, len) || fdatasync(fd) != 0) {
    *fno_out = fno;
    return false;
  }
  close(fd);
  fno++;
  record_fno(this, fno);
  fd = open_modi_log_file(db, parti, fno, true);
  len = 0;
  dirty = false;
  *fno_out = fno;
  return fd >= 0;
}

ModiLog *get_modify_log(int db, uint32_t parti) {
  MLogParti &s = modi_partis[parti];
  if (s.shared != nullptr) return s.shared;
  MutexGuard g(&s.list_mu);
  ModiLog **tail = &s.logs;
  for (ModiLog *l = s.logs; l != nullptr; l = l->next) {
    if (l->db == db) return l;
    tail = &l->next;
  }
  if (s.major && modi_record_max_fn != nullptr) modi_record_max_fn(db, static_cast<int>(parti), 0);
  ModiLog *l = modi_log_open(db, parti, 0);
  if (l != nullptr) *tail = l;
  return l;
}

void modi_inc_segment() {
  for (int j = 0; j < modi_thd_num; j++) {
    MLogParti &s = modi_partis[j];
    if (!s.active) continue;
    MutexGuard g(&s.list_mu);
    for (ModiLog *l = s.logs; l != nullptr; l = l->next) {
      int32_t db = 0;
      uint32_t fno = 0;
      l->end_segment(&db, &fno);
      reg_sys_trace("ZMODI", "part %d switch to new file(DB_%d_%d.DMF) on cluster booting", j, db, (int)fno);
    }
  }
}

// ---- the definition cache --------------------------------------------------------------

// Contract: the description after the statement text (its length, the
// database, schema and table ids, the name, the numbered column names); a
// record whose description is a database and schema id alone (length 8)
// adds nothing. The entry is complete before it is linked at the head of
// its chain.
void cache_add_ddl_modi_log(const ModiData *item) {
  const uint32_t n = item_len(item);
  const char *p = item->data, *end = item->data + n;
  if (end - p < 4) return;
  const int32_t text_len = modi_rd<int32_t>(p, 0);
  p += 4;
  if (text_len < 0 || end - p < text_len + 2) return;
  p += text_len;
  const uint16_t dlen = modi_rd<uint16_t>(p, 0);
  p += 2;
  if (dlen == 8 || end - p < 16) return;
  auto *t = static_cast<ModiTable *>(std::calloc(1, sizeof(ModiTable)));
  if (t == nullptr) return;
  t->db_id = modi_rd<int32_t>(p, 0);
  t->schema_id = modi_rd<int32_t>(p, 4);
  t->table_id = modi_rd<int32_t>(p, 8);
  p += 12;
  auto take_name = [&](char **out) -> bool {
    if (end - p < 2) return false;
    const uint16_t k = modi_rd<uint16_t>(p, 0);
    p += 2;
    if (end - p < k) return false;
    *out = static_cast<char *>(std::malloc(k + 1u));
    if (*out == nullptr) return false;
    std::memcpy(*out, p, k);
    (*out)[k] = 0;
    p += k;
    return true;
  };
  bool ok = take_name(&t->name) && end - p >= 2;
  if (ok) {
    t->col_num = modi_rd<uint16_t>(p, 0);
    p += 2;
    t->col_names = static_cast<char **>(std::calloc(static_cast<size_t>(t->col_num) + 1, sizeof(char *)));
    ok = t->col_names != nullptr;
    for (int i = 0; ok && i < t->col_num; i++) {
      if (end - p < 2) {
        ok = false;
        break;
      }
      const uint16_t no = modi_rd<uint16_t>(p, 0);
      p += 2;
      char *name = nullptr;
      ok = take_name(&name);
      if (ok && no < t->col_num) t->col_names[no] = name;
      else std::free(name);
    }
  }
  if (!ok) {
    // A description cut short is kept with what it holds: the columns up to
    // the cut still name their values.
    if (t->name == nullptr) {
      std::free(t->col_names);
      std::free(t);
      return;
    }
  }
  t->parti = item_parti(item);
  t->fno = modi_rd<uint32_t>(item->hdr, RH_FNO);
  t->fpos = modi_rd<int64_t>(item->hdr, RH_FPOS);
  pthread_rwlock_wrlock(&ddl_modi_hash_lock);
  ModiTable **head = &ddl_modi_hash_tab[static_cast<uint32_t>(t->table_id) % 1024];
  t->next = *head;
  __atomic_store_n(head, t, __ATOMIC_RELEASE);
  pthread_rwlock_unlock(&ddl_modi_hash_lock);
}

const ModiTable *cache_get_ddl_modi_log(const ModiData *item) {
  const int32_t obj = modi_rd<int32_t>(item->hdr, RH_OBJ);
  const int32_t db = item_db(item);
  const uint32_t parti = item_parti(item);
  const uint32_t fno = modi_rd<uint32_t>(item->hdr, RH_FNO);
  const int64_t fpos = modi_rd<int64_t>(item->hdr, RH_FPOS);
  for (const ModiTable *t = __atomic_load_n(&ddl_modi_hash_tab[static_cast<uint32_t>(obj) % 1024], __ATOMIC_ACQUIRE);
       t != nullptr; t = t->next) {
    if (t->table_id != obj || t->db_id != db || t->parti != parti) continue;
    if (t->fno < fno || (t->fno == fno && t->fpos <= fpos)) return t;
  }
  return nullptr;
}
