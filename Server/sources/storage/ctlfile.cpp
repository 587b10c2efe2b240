// The control file ZEPT.CTL and its copy CTL.BAK.
//
// Both files always receive the same bytes. A save writes ZEPT.CTL and syncs
// it before it touches CTL.BAK, so a save cut short leaves at least one of
// the two whole; start-up repairs the other from it.
#include "storage/ctlfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "storage/tablespace.h"

pthread_mutex_t ctl_op_lock = PTHREAD_MUTEX_INITIALIZER;
const int ctl_file_num = 2;
int ctl_hfile[2] = {-1, -1};
bool b_ctl_opened = false;
CtlVars g_ctl_var;

namespace {

constexpr int CTL_OPEN_FLAGS = O_RDWR | O_DSYNC;
constexpr int32_t CTL_ITEM_MAX = 65536;  // longer items are not ours: the list ends there
const char *const ctl_names[2] = {"ZEPT.CTL", "CTL.BAK"};

struct CtlLock {
  CtlLock() { pthread_mutex_lock(&ctl_op_lock); }
  ~CtlLock() { pthread_mutex_unlock(&ctl_op_lock); }
  CtlLock(const CtlLock &) = delete;
  CtlLock &operator=(const CtlLock &) = delete;
};

int64_t now_sec() { return static_cast<int64_t>(std::time(nullptr)); }

void console(const char *text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

[[noreturn]] void stop_start(const char *text) {
  reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", text);
  sys_exit(3);
}

uint16_t rec_crc(const CtlVars &v) { return crc(&v, CTL_CRC_LEN); }

// ---- building the tablespace list -----------------------------------------

struct Buf {
  char *data = nullptr;
  size_t len = 0;
  size_t cap = 0;
  void put(const void *p, size_t n) {
    if (len + n > cap) {
      size_t c = cap ? cap : 1024;
      while (c < len + n) c *= 2;
      data = static_cast<char *>(mc_realloc(curr_mem(), data, c));
      cap = c;
    }
    std::memcpy(data + len, p, n);
    len += n;
  }
  void i32(int32_t v) { put(&v, 4); }
  void i64(int64_t v) { put(&v, 8); }
  void item(const char *s) {
    int32_t n = s ? static_cast<int32_t>(std::strlen(s)) : 0;
    put("S", 1);
    i32(n);
    if (n) put(s, static_cast<size_t>(n));
  }
  ~Buf() { mc_free(data); }
};

void build_space_list(Buf &b) {
  b.item("<TABLESPACES>");
  for (int id = 0; all_spaces && id < all_space_num; id++) {
    const Tablespace *t = all_spaces[id];
    if (!t || t->kind < 1 || t->kind > 5) continue;
    b.item("<TABLESPACE>");
    b.i32(t->media_err ? -t->id : t->id);
    b.i32(t->kind);
    b.item(t->name);
    for (const DataFile *f = t->files; f; f = f->next) {
      b.item("<FILE>");
      b.item(f->path);
      b.i64(f->size);
      b.i64(f->max_size);
      b.i64(f->step);
      b.item("</FILE>");
    }
    b.item("</TABLESPACE>");
  }
  b.item("</TABLESPACES>");
}

// ---- checking a whole file image ------------------------------------------

struct Scan {
  const char *p;
  size_t len, pos;
  bool item(const char **text, int32_t *n) {
    if (pos + 5 > len || p[pos] != 'S') return false;
    int32_t l;
    std::memcpy(&l, p + pos + 1, 4);
    if (l < 0 || pos + 5 + static_cast<size_t>(l) > len) return false;
    *text = p + pos + 5;
    *n = l;
    pos += 5 + static_cast<size_t>(l);
    return true;
  }
  bool is(const char *want) {
    const char *t;
    int32_t n;
    return item(&t, &n) && static_cast<size_t>(n) == std::strlen(want) && std::memcmp(t, want, n) == 0;
  }
  bool skip(size_t n) {
    if (pos + n > len) return false;
    pos += n;
    return true;
  }
};

// Whether the bytes after the record are a tablespace list exactly as the
// writer makes it, ending at the end of the file (or no list at all).
bool list_whole(const char *img, size_t len) {
  if (len == CTL_REC_LEN) return true;
  Scan s{img, len, CTL_REC_LEN};
  if (!s.is("<TABLESPACES>")) return false;
  for (;;) {
    const char *t;
    int32_t n;
    if (!s.item(&t, &n)) return false;
    std::string_view tag(t, static_cast<size_t>(n));
    if (tag == "</TABLESPACES>") return s.pos == len;
    if (tag != "<TABLESPACE>" || !s.skip(8) || !s.item(&t, &n)) return false;
    for (;;) {
      if (!s.item(&t, &n)) return false;
      std::string_view f(t, static_cast<size_t>(n));
      if (f == "</TABLESPACE>") break;
      if (f != "<FILE>" || !s.item(&t, &n) || !s.skip(24) || !s.is("</FILE>")) return false;
    }
  }
}

// Reads the whole file; null when it cannot be read.
char *read_image(int fd, size_t *len) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  size_t n = static_cast<size_t>(st.st_size);
  char *img = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  int64_t r = read_full_at(fd, img, n, 0);
  if (r < 0) {
    mc_free(img);
    return nullptr;
  }
  *len = static_cast<size_t>(r);
  return img;
}

// Why a file image cannot be used, or null when it can. A stored CRC is
// always compared, 0 included; only a record with CRC 0 that is byte for byte
// the record of the other file (other: its 128 bytes, or null) is taken as
// one written before every record carried its CRC (*legacy is set), and is
// rewritten with it by load_ctl. Bit 3 of debug_flag switches the CRC test
// off, as it does in load_ctl.
const char *image_damage(const char *img, size_t len, const char *other, bool *legacy) {
  if (legacy) *legacy = false;
  if (!img || len == 0) return "empty";
  if (len < CTL_REC_LEN) return "short";
  bool zero = true;
  for (size_t i = 0; i < CTL_CRC_LEN && zero; i++) zero = img[i] == 0;
  if (zero) return "zero-filled";
  CtlVars v;
  std::memcpy(&v, img, CTL_REC_LEN);
  if (!(debug_flag & 8) && v.crc != rec_crc(v)) {
    if (v.crc != 0 || !other || std::memcmp(img, other, CTL_REC_LEN) != 0) return "checksum mismatch";
    if (legacy) *legacy = true;
  }
  if (!list_whole(img, len)) return "tablespace list damaged";
  return nullptr;
}

// A damage that the start repairs from the other file (the CRC mismatch of
// ZEPT.CTL is left to load_ctl, which stops).
bool damage_repairable(const char *why) { return why && std::strcmp(why, "checksum mismatch") != 0; }

// Writes a whole image over a file: write, cut to length, sync.
bool write_image(int fd, const void *img, size_t len) {
  return io_write_at(IO_CTL_WRITE, fd, img, len, 0) && ftruncate64(fd, static_cast<int64_t>(len)) == 0 &&
         fdatasync(fd) == 0;
}

bool report_save_failure(int which) {
  int e = errno;
  reg_sys_trace("IO_ERR", "control file %s write failed(errno:%d)", ctl_names[which], e);
  reg_sys_event("SYS_ERR", "SYSTEM", ctl_names[which], "control file %s write failed(errno:%d)",
                ctl_names[which], e);
  return false;
}

// ---- the list against the data files ----------------------------------------

struct ListFile {
  std::string path;
  int64_t size;
};
struct ListSpace {
  int32_t id, kind;
  std::string name;
  std::vector<ListFile> files;
};

// The tablespaces of a whole image (list_whole holds).
std::vector<ListSpace> parse_list(const char *img, size_t len) {
  std::vector<ListSpace> out;
  if (len <= CTL_REC_LEN) return out;
  Scan s{img, len, CTL_REC_LEN};
  const char *t;
  int32_t n;
  s.item(&t, &n);  // <TABLESPACES>
  while (s.item(&t, &n) && std::string_view(t, static_cast<size_t>(n)) == "<TABLESPACE>") {
    ListSpace sp;
    std::memcpy(&sp.id, img + s.pos, 4);
    std::memcpy(&sp.kind, img + s.pos + 4, 4);
    s.skip(8);
    s.item(&t, &n);
    sp.name.assign(t, static_cast<size_t>(n));
    while (s.item(&t, &n) && std::string_view(t, static_cast<size_t>(n)) == "<FILE>") {
      ListFile f;
      s.item(&t, &n);
      f.path.assign(t, static_cast<size_t>(n));
      std::memcpy(&f.size, img + s.pos, 8);
      s.skip(24);
      s.item(&t, &n);  // </FILE>
      sp.files.push_back(std::move(f));
    }
    out.push_back(std::move(sp));
  }
  return out;
}

// Whether a tablespace list can describe the data files on disk: ids unique
// and in range, kinds known, every space with files; every file of a space
// that is not temporary (those are made again at start) exists, and one that
// only grows between saves (all but undo) is at least its listed size. With
// base (the list of the other, intact file) the list must also be one that a
// save can make from base: every tablespace of base is still there with its
// kind, name and files in order (a save adds spaces and files, and changes
// sizes and the media-error mark, nothing else). The first disagreement is
// described in why.
bool list_matches_files(const std::vector<ListSpace> &list, const std::vector<ListSpace> *base,
                        std::string &why) {
  char t[512];
  auto fail = [&](const char *fmt, auto... args) {
    std::snprintf(t, sizeof t, fmt, args...);
    why = t;
    return false;
  };
  auto find = [&](int32_t id) -> const ListSpace * {
    for (const ListSpace &s : list)
      if (std::abs(s.id) == id) return &s;
    return nullptr;
  };
  for (size_t i = 0; i < list.size(); i++) {
    const ListSpace &s = list[i];
    int32_t id = std::abs(s.id);
    if (id == 0 || id >= SPACE_MAX || s.kind < SPACE_LSYS || s.kind > SPACE_USYS)
      return fail("tablespace %s has id %d and kind %d", s.name.c_str(), s.id, s.kind);
    if (find(id) != &s) return fail("tablespace id %d is listed twice", id);
    if (s.files.empty()) return fail("tablespace %s has no data file", s.name.c_str());
  }
  if (base) {
    for (const ListSpace &b : *base) {
      const ListSpace *s = find(std::abs(b.id));
      if (!s) return fail("tablespace %s (id %d) is missing", b.name.c_str(), std::abs(b.id));
      if (s->kind != b.kind || s->name != b.name)
        return fail("tablespace id %d is %s of kind %d, was %s of kind %d", std::abs(b.id), s->name.c_str(),
                    s->kind, b.name.c_str(), b.kind);
      if (s->files.size() < b.files.size()) return fail("tablespace %s lost data files", b.name.c_str());
      for (size_t k = 0; k < b.files.size(); k++)
        if (s->files[k].path != b.files[k].path)
          return fail("data file %s of tablespace %s became %s", b.files[k].path.c_str(), b.name.c_str(),
                      s->files[k].path.c_str());
    }
  }
  for (const ListSpace &s : list) {
    if (s.kind == SPACE_TEMP) continue;
    for (const ListFile &f : s.files) {
      char *os = db_path_to_os_path(f.path.c_str());
      struct stat st;
      bool there = os && stat(os, &st) == 0 && S_ISREG(st.st_mode);
      mc_free(os);
      if (!there) return fail("data file %s of tablespace %s is missing", f.path.c_str(), s.name.c_str());
      bool shrinks = s.kind == SPACE_UNDO || s.kind == SPACE_USYS;
      if (!shrinks && st.st_size < f.size)
        return fail("data file %s of tablespace %s has %lld bytes, listed with %lld", f.path.c_str(),
                    s.name.c_str(), static_cast<long long>(st.st_size), static_cast<long long>(f.size));
    }
  }
  return true;
}

// Stops the start with text on the console and in EVENT.LOG (which keeps
// 127 bytes of it) and in TRACE.LOG (255 bytes).
[[noreturn]] void stop_start_said(const std::string &text) {
  console(text.c_str());
  console("\r\n");
  reg_sys_trace("CTL_FILE", "%s", text.c_str());
  stop_start(text.c_str());
}

bool legacy_crc = false;  // ZEPT.CTL holds a record written without its CRC

// Start-up: the two files are compared before either is trusted.
// - Identical intact files: nothing to do.
// - An intact ZEPT.CTL that differs from CTL.BAK is copied over it only when
//   both hold the same list (the records passed their CRCs), or when its list
//   agrees with the data files and is one that a save can make from the list
//   of an intact CTL.BAK. Otherwise the start stops naming both files.
// - A ZEPT.CTL that is empty, short, zero-filled or has a torn list is
//   damage: an intact CTL.BAK whose list agrees with the data files takes its
//   place, else the start stops naming both files. A CRC mismatch is left to
//   load_ctl, which stops.
void repair_ctl_pair() {
  size_t l0 = 0, l1 = 0;
  char *a = read_image(ctl_hfile[0], &l0);
  char *b = read_image(ctl_hfile[1], &l1);
  const char *ra = a && l0 >= CTL_REC_LEN ? a : nullptr, *rb = b && l1 >= CTL_REC_LEN ? b : nullptr;
  bool legacy_b = false;
  const char *da = image_damage(a, l0, rb, &legacy_crc);
  const char *db = image_damage(b, l1, ra, &legacy_b);
  std::string why;
  if (!da && !db && l0 == l1 && std::memcmp(a, b, l0) == 0) {
    // the pair agrees
  } else if (!da) {
    bool same_list = !db && l0 == l1 && std::memcmp(a + CTL_REC_LEN, b + CTL_REC_LEN, l0 - CTL_REC_LEN) == 0;
    if (!same_list) {
      std::vector<ListSpace> la = parse_list(a, l0), lb;
      if (!db) lb = parse_list(b, l1);
      if (!list_matches_files(la, db ? nullptr : &lb, why)) {
        mc_free(a);
        mc_free(b);
        if (db)
          stop_start_said("control file ZEPT.CTL does not match the data files (" + why + ") and CTL.BAK is damaged (" +
                          db + "); neither file was changed");
        stop_start_said("control file ZEPT.CTL differs from CTL.BAK and does not match the data files (" + why +
                        "); neither file was changed");
      }
    }
    if (!write_image(ctl_hfile[1], a, l0))
      report_save_failure(1);
    else if (db)
      reg_sys_event("SYS_START", "SYSTEM", "", "control file CTL.BAK was damaged (%s), rewritten from ZEPT.CTL", db);
  } else if (damage_repairable(da)) {
    if (db) {
      std::string d1 = da, d2 = db;
      mc_free(a);
      mc_free(b);
      stop_start_said("control file ZEPT.CTL is damaged (" + d1 + ") and CTL.BAK is damaged (" + d2 + ")");
    }
    std::vector<ListSpace> lb = parse_list(b, l1);
    if (!list_matches_files(lb, nullptr, why)) {
      std::string d1 = da;
      mc_free(a);
      mc_free(b);
      stop_start_said("control file ZEPT.CTL is damaged (" + d1 + ") and CTL.BAK does not match the data files (" +
                      why + ")");
    }
    if (!write_image(ctl_hfile[0], b, l1)) {
      report_save_failure(0);
      mc_free(a);
      mc_free(b);
      stop_start_said("control file ZEPT.CTL is damaged and cannot be restored from CTL.BAK");
    }
    legacy_crc = legacy_b;
    char text[160];
    std::snprintf(text, sizeof text, "control file ZEPT.CTL is damaged (%s); restored from CTL.BAK", da);
    console(text);
    console("\r\n");
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", text);
  }
  mc_free(a);
  mc_free(b);
}

// ---- reading the list from the shared file position ------------------------

int fd0() { return ctl_hfile[0]; }

bool rd(void *p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd0(), static_cast<char *>(p) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

int32_t rd_i32() {
  int32_t v = 0;
  return rd(&v, 4) ? v : 0;
}

int64_t rd_i64() {
  int64_t v = 0;
  return rd(&v, 8) ? v : 0;
}

// The next item as a new string of the current context; null (and the
// position stepped back over a byte that is not "S") when none starts here.
char *rd_item() {
  char c;
  if (!rd(&c, 1)) return nullptr;
  if (c != 'S') {
    lseek64(fd0(), -1, SEEK_CUR);
    return nullptr;
  }
  int32_t n = rd_i32();
  if (n < 0 || n > CTL_ITEM_MAX) return nullptr;
  char *s = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  if (n > 0 && !rd(s, static_cast<size_t>(n))) n = 0;
  s[n] = 0;
  return s;
}

}  // namespace

void init_ctl_mgr() { pthread_mutex_init(&ctl_op_lock, nullptr); }

uint64_t new_redo_hist() {
  uint64_t v = 0;
  for (int tries = 0; v == 0 && tries < 8; tries++) {
    if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) v = 0;
  }
  if (v == 0) {
    // No random source: the clock and the process still tell two homes
    // apart in practice.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    v = (static_cast<uint64_t>(tv.tv_sec) << 20) ^ static_cast<uint64_t>(tv.tv_usec) ^
        (static_cast<uint64_t>(getpid()) << 44);
    if (v == 0) v = 1;
  }
  return v;
}

bool create_ctl(const char *os_path) {
  int fd = open_noatime(os_path, O_RDWR | O_CREAT, 0660);
  if (fd < 0) {
    reg_sys_trace("IO_ERR", "create control file %s failed(errno:%d)", os_path, errno);
    return false;
  }
  CtlVars v;
  std::memset(&v, 0, sizeof v);
  v.format_no = CTL_FORMAT_NO;
  std::memcpy(v.banner, "ZeptDB 12.0.0", 14);
  v.TRANS_ID = 1;
  v.CHKPT_XPOS = 0;
  v.FIRST_T = v.LAST_T = now_sec();
  v.crc = rec_crc(v);
  bool ok = write_full_at(fd, &v, sizeof v, 0) && fdatasync(fd) == 0;
  if (!ok) reg_sys_trace("IO_ERR", "write control file %s failed(errno:%d)", os_path, errno);
  if (close(fd) != 0) ok = false;
  return ok;
}

void check_ctl_file_lose(const char *ctl_os_path, const char *bak_os_path) {
  int c = open_noatime(ctl_os_path, CTL_OPEN_FLAGS, 0660);
  int b = open_noatime(bak_os_path, CTL_OPEN_FLAGS, 0660);
  if (c >= 0 && b < 0) {
    // The copy is made only of a file that is intact and agrees with the
    // data files: damage is never propagated.
    size_t len = 0;
    char *img = read_image(c, &len);
    const char *why = image_damage(img, len, nullptr, nullptr);
    std::string diff;
    if (why || !list_matches_files(parse_list(img, len), nullptr, diff)) {
      std::string text = why ? std::string("control file ZEPT.CTL is damaged (") + why + ")"
                             : "control file ZEPT.CTL does not match the data files (" + diff + ")";
      mc_free(img);
      close(c);
      stop_start_said(text + " and CTL.BAK is missing");
    }
    b = open_noatime(bak_os_path, CTL_OPEN_FLAGS | O_CREAT, 0660);
    if (b < 0 || !write_image(b, img, len)) {
      mc_free(img);
      close(c);
      if (b >= 0) close(b);
      console("create CTL.BAK failed.\r\n");
      stop_start("create CTL.BAK failed");
    }
    mc_free(img);
  } else if (c < 0 && b >= 0) {
    close(b);
    console("database control file is found to be missing\r\n");
    stop_start("database control file is found to be missing");
  }
  if (c >= 0) close(c);
  if (b >= 0) close(b);
}

bool load_ctl() {
  if (!b_ctl_opened) {
    char *paths[2] = {db_path_to_os_path("/CATA/ZEPT.CTL"), db_path_to_os_path("/CATA/CTL.BAK")};
    if (!paths[0] || !paths[1]) {
      mc_free(paths[0]);
      mc_free(paths[1]);
      zp_raise(3, ERR_PATH);
    }
    check_ctl_file_lose(paths[0], paths[1]);
    for (int i = 0; i < ctl_file_num; i++) {
      int fd = open_noatime(paths[i], CTL_OPEN_FLAGS, 0660);
      if (fd < 0 && create_ctl(paths[i])) fd = open_noatime(paths[i], CTL_OPEN_FLAGS, 0660);
      if (fd < 0) {
        char text[256];
        std::snprintf(text, sizeof text, "open control file %s failed", ctl_names[i]);
        console(text);
        console("\r\n");
        stop_start(text);
      }
      ctl_hfile[i] = fd;
    }
    mc_free(paths[0]);
    mc_free(paths[1]);
    b_ctl_opened = true;
  }
  repair_ctl_pair();
  CtlVars v = g_ctl_var;
  int64_t r = read_full_at(ctl_hfile[0], &v, sizeof v, 0);
  if (r > 0) std::memcpy(&g_ctl_var, &v, static_cast<size_t>(r));

  const char *msg = "Perform control file checksum...";
  console(get_xmsg(msg, false));
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", msg);
  // The stored CRC is always compared, 0 included. A record that was written
  // without its CRC (and is the same in CTL.BAK) is accepted once and saved
  // with it.
  bool legacy = legacy_crc && g_ctl_var.crc == 0;
  if (!(debug_flag & 8) && !legacy && g_ctl_var.crc != rec_crc(g_ctl_var)) {
    console("failed.\r\n");
    stop_start("do control file crc-check failed, it's recommended to get valid information from CTL.BAK file");
  }
  console("ok.\r\n");
  if (legacy) {
    legacy_crc = false;
    if (save_ctl()) reg_sys_event("SYS_START", "SYSTEM", "", "control file record rewritten with its CRC");
  }

  if (g_ctl_var.CHUNK_SIZE != 0) {
    ajust_size_per_chunk(g_ctl_var.CHUNK_SIZE);
    g_chunk_bytes = g_ctl_var.CHUNK_SIZE;
  } else {
    g_ctl_var.CHUNK_SIZE = static_cast<int32_t>(static_cast<int64_t>(size_per_chunk) * 1024 * 1024);
  }
  return g_ctl_var.state != CTL_STATE_NEW;
}

// The record as it is saved, under the control-file lock: the save time
// moved on, then a copy with the CRC of exactly its own bytes. Some fields
// move on under other locks (the next transaction id at every transaction
// start), so the CRC is never computed over the shared record and the
// shared record then written: a change between the two left a record whose
// CRC did not match, and a crash before the next save stopped every start.
static CtlVars stamped_record() {
  int64_t now = now_sec();
  if (now > g_ctl_var.LAST_T) g_ctl_var.LAST_T = now;
  CtlVars v = g_ctl_var;
  v.crc = rec_crc(v);
  g_ctl_var.crc = v.crc;
  return v;
}

bool save_ctl() {
  CtlLock lock;
  if (!b_ctl_opened) {
    errno = EBADF;
    return report_save_failure(0);
  }
  CtlVars v = stamped_record();
  for (int i = 0; i < ctl_file_num; i++)
    if (!io_write_at(IO_CTL_WRITE, ctl_hfile[i], &v, sizeof v, 0) || fdatasync(ctl_hfile[i]) != 0)
      return report_save_failure(i);
  return true;
}

bool save_ctl_all() {
  CtlLock lock;
  if (!b_ctl_opened) {
    errno = EBADF;
    return report_save_failure(0);
  }
  CtlVars v = stamped_record();
  Buf b;
  b.put(&v, sizeof v);
  build_space_list(b);
  for (int i = 0; i < ctl_file_num; i++) {
    if (!write_image(ctl_hfile[i], b.data, b.len)) return report_save_failure(i);
    lseek64(ctl_hfile[i], static_cast<int64_t>(b.len), SEEK_SET);
  }
  return true;
}

bool save_space_infos(int fd) {
  Buf b;
  build_space_list(b);
  int64_t pos = lseek64(fd, 0, SEEK_CUR);
  if (pos < 0 || !write_full_at(fd, b.data, b.len, pos)) {
    reg_sys_trace("IO_ERR", "write tablespace list failed(errno:%d)", errno);
    return false;
  }
  lseek64(fd, pos + static_cast<int64_t>(b.len), SEEK_SET);
  return true;
}

void ctl_seek_space_info() {
  for (int i = 0; i < ctl_file_num; i++)
    if (ctl_hfile[i] >= 0) lseek64(ctl_hfile[i], CTL_REC_LEN, SEEK_SET);
}

bool load_space_info(int32_t &id, int32_t &kind, char *&name, DataFile *&files) {
  for (;;) {
    for (;;) {
      char *it = rd_item();
      if (!it) return false;
      bool hit = std::strcmp(it, "<TABLESPACE>") == 0;
      mc_free(it);
      if (hit) break;
    }
    id = rd_i32();
    kind = rd_i32();
    name = rd_item();
    files = nullptr;
    DataFile *tail = nullptr;
    int nfiles = 0;
    for (;;) {
      char *it = rd_item();
      if (!it) break;
      bool file = std::strcmp(it, "<FILE>") == 0;
      mc_free(it);
      if (!file) break;
      DataFile *f = static_cast<DataFile *>(mc_alloc0(&cata_mem.head, sizeof(DataFile)));
      char *path = rd_item();
      if (path) {
        f->path = mc_strdup(&cata_mem.head, path);
        mc_free(path);
      }
      f->size = rd_i64();
      f->max_size = rd_i64();
      f->step = rd_i64();
      mc_free(rd_item());  // the closing item, whatever it holds
      if (tail)
        tail->next = f;
      else
        files = f;
      tail = f;
      nfiles++;
    }
    if (nfiles > 0) return true;
    // A listed tablespace without data files cannot be opened; it is reported
    // and the tablespaces after it are still read.
    reg_sys_event("SYS_START_ERR", "SYSTEM", name ? name : "",
                  "tablespace(%d,%s) has no data file in the control file, skipped", id, name ? name : "");
    mc_free(name);
    name = nullptr;
  }
}

void close_ctl_files() {
  CtlLock lock;
  for (int i = 0; i < ctl_file_num; i++) {
    if (ctl_hfile[i] >= 0) close(ctl_hfile[i]);
    ctl_hfile[i] = -1;
  }
  b_ctl_opened = false;
}
