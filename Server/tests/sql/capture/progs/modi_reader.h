// A small reader of the modify-log files, written from their format alone
// (it shares no code with the server): a data file is a run of records, each
// a 60-byte little-endian header and LEN bytes of data, ended by a record
// whose header is zero but for ACTION 127; a meta file holds copies of the
// definition records. Used by the capture programs to check what the
// server wrote.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

namespace modi_reader {

struct Rec {
  uint64_t tran = 0;
  uint8_t action = 0, parti = 0;
  uint16_t src = 0;
  int32_t db = 0;
  int64_t dtime = 0, ctime = 0;
  uint32_t fno = 0;
  int64_t fpos = 0;
  int32_t obj = 0;
  uint16_t lobs = 0;
  uint32_t len = 0;
  std::string data;
  // Where the reader found it.
  uint32_t file = 0;
  int64_t offset = 0;
};

template <class T>
T rd(const std::string &s, size_t off) {
  T v{};
  if (off + sizeof v <= s.size()) std::memcpy(&v, s.data() + off, sizeof v);
  return v;
}

inline std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// The directory of the mount /MODI in the server's home.
inline std::string modi_root(const prog::Args &a) { return a.home + "/ZHOME/ZMODI"; }
inline std::string db_dir(const prog::Args &a, int db) { return modi_root(a) + "/DB" + hex8(db); }
inline std::string data_file(const prog::Args &a, int db, int parti, uint32_t fno) {
  return db_dir(a, db) + "/DB_" + hex8(parti) + "_" + hex8(fno) + ".DMF";
}
inline bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The records of one file, up to its end record; *ended tells whether it
// had one, *bad names a record that runs past the end of the file.
inline std::vector<Rec> read_file_recs(const std::string &path, uint32_t fno, bool *ended, std::string *bad) {
  std::vector<Rec> out;
  const std::string b = prog::read_file(path);
  *ended = false;
  size_t off = 0;
  while (off + 60 <= b.size()) {
    Rec r;
    r.tran = rd<uint64_t>(b, off);
    r.action = rd<uint8_t>(b, off + 8);
    r.parti = rd<uint8_t>(b, off + 9);
    r.src = rd<uint16_t>(b, off + 10);
    r.db = rd<int32_t>(b, off + 12);
    r.dtime = rd<int64_t>(b, off + 16);
    r.ctime = rd<int64_t>(b, off + 24);
    r.fno = rd<uint32_t>(b, off + 32);
    r.fpos = rd<int64_t>(b, off + 40);
    r.obj = rd<int32_t>(b, off + 48);
    r.lobs = rd<uint16_t>(b, off + 52);
    r.len = rd<uint32_t>(b, off + 56);
    r.file = fno;
    r.offset = static_cast<int64_t>(off);
    if (r.action == 127) {
      *ended = true;
      return out;
    }
    if (off + 60 + r.len > b.size()) {
      *bad = path + ": record at " + std::to_string(off) + " runs past the end";
      return out;
    }
    r.data = b.substr(off + 60, r.len);
    out.push_back(r);
    off += 60 + r.len;
  }
  if (off != b.size()) *bad = path + ": " + std::to_string(b.size() - off) + " stray bytes at the end";
  return out;
}

// Every record of the log of (db, parti), files 0, 1, ... in order; a file
// but the last must end with an end record.
inline std::vector<Rec> read_log(const prog::Args &a, int db, int parti, std::string *bad, uint32_t *last = nullptr) {
  std::vector<Rec> all;
  for (uint32_t f = 0; exists(data_file(a, db, parti, f)); f++) {
    bool ended = false;
    std::vector<Rec> r = read_file_recs(data_file(a, db, parti, f), f, &ended, bad);
    all.insert(all.end(), r.begin(), r.end());
    if (last != nullptr) *last = f;
    if (!ended && exists(data_file(a, db, parti, f + 1)))
      *bad = data_file(a, db, parti, f) + " has a next file but no end record";
  }
  return all;
}

// A row record's value: u16 length then bytes (0: NULL; 1 and a zero byte:
// empty); the 4-byte INT of a key column as a number.
struct Cursor {
  const std::string &d;
  size_t p = 0;
  bool ok = true;
  uint16_t u16() {
    if (p + 2 > d.size()) {
      ok = false;
      return 0;
    }
    uint16_t v = rd<uint16_t>(d, p);
    p += 2;
    return v;
  }
  std::string bytes(size_t n) {
    if (p + n > d.size()) {
      ok = false;
      return {};
    }
    std::string s = d.substr(p, n);
    p += n;
    return s;
  }
  std::string value() {
    const uint16_t n = u16();
    if (n == 0) return {};
    return bytes(n);
  }
};

// The first column of an insert record (ROWID, name, count, then type and
// value per column) and its table name.
inline bool insert_first_int(const Rec &r, int32_t *v, std::string *name) {
  Cursor c{r.data};
  c.bytes(16);
  *name = c.bytes(c.u16());
  c.u16();
  c.u16();
  const std::string val = c.value();
  if (!c.ok || val.size() != 4) return false;
  std::memcpy(v, val.data(), 4);
  return true;
}

// The first key value of an update or delete record.
inline bool key_first_int(const Rec &r, int32_t *v) {
  Cursor c{r.data};
  c.bytes(16);
  c.bytes(c.u16());
  if (r.action == 2) c.u16();
  if (c.u16() < 1) return false;
  c.u16();
  c.u16();
  const std::string val = c.value();
  if (!c.ok || val.size() != 4) return false;
  std::memcpy(v, val.data(), 4);
  return true;
}

// Every file under the mount, for the search of texts that must not be
// there.
inline void all_files(const std::string &dir, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string p = dir + "/" + n;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) all_files(p, out);
    else out->push_back(p);
  }
  closedir(d);
}

}  // namespace modi_reader
