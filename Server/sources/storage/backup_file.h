// The container of backup and dump files: a chain of named entries, each
// an i64 total length, the marker 'S', an i32 name length and the name,
// then its data. The data of an entry can be compressed block-wise with
// LZ4 (i32 compressed length, i32 raw length, one LZ4 block) and enciphered
// with the Turing stream, which restarts at the first data byte of every
// entry. Writes go through a 64 KiB buffer; a write larger than half of it
// goes out as one unit.
//
// Every finished file ends with the check entry "$CHECK" (plain): for each
// entry before it, in order, its name and the SHA-256 of its stored bytes
// (header and data), or their HMAC-SHA-256 under the file's password. A
// reader verifies the file before it uses any entry, so a flipped byte, a
// cut file or a file written by a failed writer is refused instead of
// being read.
//
// A writer works on a temporary file beside the target ("<path>.part") and
// renames it over the target only once it is complete and on disk: the
// last good file stays until its successor is whole. APPEND works on a copy
// in the same way.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct TuringCtx;

// The name of the check entry; readers skip it like the other "$" entries
// they do not know.
constexpr const char *BF_CHECK_ENTRY = "$CHECK";

class BackupFile {
 public:
  virtual ~BackupFile() = default;
  // Appends a new entry at the end of the file (its header written
  // directly, length 0 until entry_end); restarts the cipher when it is on.
  virtual void entry_begin(const char *name) = 0;
  // Flushes and writes the entry's length over everything written so far;
  // may be called again after more writes.
  virtual void entry_end() = 0;
  // The first entry's name, null when there is none; positioned at its data.
  virtual const char *first_entry() = 0;
  // The next entry's name (null at the end of the chain); positioned at its
  // data, the cipher restarted, the staging buffer emptied.
  virtual const char *next_entry() = 0;
  // True, positioned at its data, when an entry of that name (ASCII case
  // ignored) exists.
  virtual bool to_entry(const char *name) = 0;
  // Rewinds to the current entry's data start for writing in place.
  virtual void to_entry_begin() = 0;
  // Positions at the end of the current entry; false when it has no length.
  virtual bool to_entry_end() = 0;
  // Reads up to n bytes of the current entry's data (deciphered and
  // decompressed); the number delivered, 0 at the end of the entry.
  virtual int64_t read_file(void *buf, int64_t n) = 0;
  // Writes n bytes into the current entry; the caller's bytes stay as they
  // are. Returns n.
  virtual int64_t write_file(const void *data, int64_t n) = 0;
  // Removes the entry of that name, moving the entries behind it down.
  virtual void delete_entry(const char *name) = 0;
  // Flushes and closes the descriptor.
  virtual void close_file() = 0;
  // Mode above 0: the data of the following entries is enciphered under the
  // first min(length, 32) key bytes.
  virtual void set_encrypt_mode(int mode, const char *key, int length) = 0;
  virtual void init_encryptor() = 0;
  virtual void encrypt(char *bytes, int64_t n) = 0;
  virtual void decrypt(char *bytes, int64_t n) = 0;
  // Mode above 0: the data of the following entries is compressed.
  virtual void set_compress_mode(int mode) = 0;
};

class SimpleBackupFile : public BackupFile {
 public:
  enum { BUF_SIZE = 65536 };
  // Contract: takes over fd; os_path names the file in errors; part, when
  // not empty, is the temporary file that bf_commit renames to os_path and
  // that the destructor removes when it was not committed.
  SimpleBackupFile(int fd, std::string os_path, std::string part);
  ~SimpleBackupFile() override;

  void entry_begin(const char *name) override;
  void entry_end() override;
  const char *first_entry() override;
  const char *next_entry() override;
  bool to_entry(const char *name) override;
  void to_entry_begin() override;
  bool to_entry_end() override;
  int64_t read_file(void *buf, int64_t n) override;
  int64_t write_file(const void *data, int64_t n) override;
  void delete_entry(const char *name) override;
  void close_file() override;
  void set_encrypt_mode(int mode, const char *key, int length) override;
  void init_encryptor() override;
  void encrypt(char *bytes, int64_t n) override;
  void decrypt(char *bytes, int64_t n) override;
  void set_compress_mode(int mode) override;
  virtual void flush();

  // The current entry's name, or null.
  const char *entry_name() const { return name_.empty() && !has_name_ ? nullptr : name_.c_str(); }
  int64_t entry_start() const { return start_; }
  int64_t entry_length() const { return len_; }
  int fd() const { return fd_; }
  const std::string &path() const { return os_path_; }
  const std::string &part() const { return part_; }
  void set_committed() { part_.clear(); }
  // With step above 0, what is written goes to the disk in runs of about
  // step bytes while the file is written, one run in flight at a time: the
  // final sync finds little left, and the disk's other writers never queue
  // behind the whole file. The final sync stays as it is.
  void set_writeback_step(int64_t step) { wb_step_ = step; }
  // Contract: from here on, the units the writes make (a full write buffer
  // or one large write) are compressed, enciphered and written by threads
  // of the container's own that run only on processors no other thread
  // wants (the idle scheduling policy, else the lowest priority): up to
  // `threads` units are compressed at once (0: one thread for each
  // processor the process may run on, at most kBgMaxThreads), and they are
  // enciphered and written one at a time in the order they were made, into
  // the same bytes; a write waits only while kBgUnits units are pending.
  // When such a wait lasts 50 ms (the threads get no processor), the
  // caller does the remaining work itself from then on, at its own
  // priority: the backup never moves slower than that.
  // Every other operation first waits until the pending units are written,
  // and raises 834 when one failed (the bytes then stop being written).
  // end_background_writer waits likewise and stops the threads (the
  // destructor stops them without raising). Nothing else may call encrypt
  // meanwhile.
  void begin_background_writer(int threads = 0);
  void end_background_writer();

 private:
  // Reads the header at start_ into len_, name_ and data_start_; false when
  // the length field is short or 0 (end of chain).
  bool read_header();
  void put(const void *data, int64_t n);          // writes at the file offset
  bool put_ok(const void *data, int64_t n);       // the same, false on failure
  // One block or plain run; with take (the write buffer), the background
  // writer takes the buffer itself and gives another one back.
  void put_unit(const char *data, int64_t n, std::vector<char> *take = nullptr);
  bool unit_out(const char *data, int64_t n);     // put_unit's work, false on failure
  // unit_out in two steps for the background writer: the compressed block
  // of n bytes of data into out (false when it could not be made); then
  // the unit's bytes enciphered in place and written (false on failure).
  bool unit_pack(const char *data, int64_t n, std::vector<char> &out, int64_t &out_len);
  bool unit_write(char *bytes, int64_t n);
  // The background writer's step and the owner's wait (backup_file.cpp);
  // both are called with the writer's lock held.
  bool bg_step(std::unique_lock<std::mutex> &g);
  void bg_wait(std::unique_lock<std::mutex> &g, bool for_room);
  void stop_background_threads();
  void flush_buffer();                            // the write buffer as one unit
  void drain();                                   // waits for the pending units
  int64_t get(void *buf, int64_t n);              // reads at start_ + pos_
  [[noreturn]] void damaged() const;
  void pace_writeback(int64_t end);

  int fd_;
  std::string os_path_, part_;
  int64_t start_ = 0, len_ = 0, data_start_ = 0, pos_ = 0;
  std::string name_;
  bool has_name_ = false;
  std::vector<char> wbuf_;
  int64_t fill_ = 0;
  int cipher_mode_ = 0;
  char key_[32] = {};
  int key_len_ = 0;
  TuringCtx *cipher_ = nullptr;
  int compress_mode_ = 0;
  std::vector<char> block_;   // compressed write block (8-byte head first)
  std::vector<char> cread_;   // compressed block read from the file
  std::vector<char> stage_;   // decompressed bytes not yet delivered
  int64_t stage_pos_ = 0, stage_fill_ = 0;
  int64_t wb_step_ = 0;     // 0: no write-back while writing
  int64_t wb_started_ = 0;  // write-back was started below this offset
  int64_t wb_done_ = 0;     // and waited for below this one
  int64_t wb_high_ = 0;     // the highest offset written
  struct BgWriter;
  BgWriter *bg_ = nullptr;  // the background writer, when one runs
};

// A new file for path (an OS path) under the temporary name "<path>.part";
// null when it cannot be made. The target is untouched until bf_commit.
SimpleBackupFile *bf_create(const char *os_path);
// An existing file, opened read-only; null when it cannot be opened.
SimpleBackupFile *bf_open(const char *os_path);
// A writable copy of an existing file under the temporary name, for APPEND;
// null when the file does not exist (errno ENOENT) or cannot be copied.
SimpleBackupFile *bf_open_copy(const char *os_path);
// Contract: ends the last entry, drops an old check entry, appends the
// check entry (keyed by key when key_len > 0), makes the file durable and
// renames it over its target, then syncs the directory. 834 on failure.
void bf_commit(SimpleBackupFile *bf, const char *key, int key_len);

// Test hook: when set, each thread the container runs under the lowest
// priority (the background writer's, the check's helpers) calls it once it
// has that priority; a test holds them there to stand for threads that
// get no processor on a busy machine.
extern void (*bf_idle_thread_hook)();
// Closes and releases (null allowed); a temporary file not committed is
// removed.
void bf_close(BackupFile *bf);

// The check entry of a file, read and laid out.
struct BfCheck {
  bool keyed = false;                 // HMAC under the password
  std::vector<std::string> names;     // entries before the check, in order
  std::vector<std::string> digests;   // their 32-byte values
  std::string self;                   // value over the check's own data
  std::string data;                   // the check's data before its own value
};
// Contract: walks the whole chain; raises 1199 ("incomplete") naming the
// path when an entry was never ended, runs past the end of the file, or the
// file does not end with a well-formed check entry. Returns the check.
BfCheck bf_read_check(SimpleBackupFile *bf);
// Contract: recomputes every entry's value under key (plain SHA-256 when
// key_len is 0) and compares; returns the name of the first entry that
// differs ("$CHECK" when only the check itself does), or an empty text
// when all agree. The position of bf is left at the first entry.
std::string bf_verify(SimpleBackupFile *bf, const BfCheck &check, const char *key, int key_len);
// What a verification found: bad as bf_verify returns it, and error the
// error number bf_verify would have raised instead (0 none).
struct BfVerdict {
  std::string bad;
  int error = 0;
};
// Contract: the comparison of bf_verify over the file open on fd, which
// is only read at explicit offsets; raises nothing and moves no file
// position, so that it may run on a thread of its own while the caller
// reads the file's entries.
BfVerdict bf_verify_detached(int fd, const BfCheck &check, const char *key, int key_len);
// Raises the error of a verdict as bf_verify does (naming path); nothing
// for a verdict without one.
void bf_raise_verdict(const BfVerdict &v, const std::string &path);
