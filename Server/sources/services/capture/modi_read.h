// Reading a modify log back: the sequential reader of one database's
// partition log (ModiReader: the records in file order, across end-of-file
// records, waiting for a record still being written), the reads of
// large-object records, and the list of transactions whose records are in
// the files without a commit (kept in the file "ABORTED.TID" of the mount
// "/MODI"), by which a reader returns committed work only.
#pragma once

#include <cstdint>

#include "services/capture/modi_msg.h"

struct ModiReader {
  int32_t db;
  uint32_t parti;
  uint32_t fno;  // the current file
  int64_t off;   // the next record's offset in it
  int fd;        // -1 when the file could not be opened
  // The last transaction judged, and whether its records go out.
  int64_t judged_tid = -1;
  bool judged_ok = false;
  // Bytes of the current file read ahead: buf_len of them from buf_at.
  char *buf = nullptr;
  int64_t buf_at = 0, buf_len = 0;

  // Opens the data file at fno (read only, never created) at offset off.
  ModiReader(int32_t db, uint32_t parti, uint32_t fno, int64_t off);
  ~ModiReader();
  ModiReader(const ModiReader &) = delete;
  ModiReader &operator=(const ModiReader &) = delete;

  // Contract: the next record of a committed transaction, in a block of
  // the current memory context (a ModiData: header and data), or null when
  // wait is false and no byte of a further header is there. A header
  // partly there is waited for (1 ms steps; the first wait calls
  // modi_read_wait_fn); a session stop raises 1 at level 4. Large-object
  // records are passed over; an end-of-file record continues at offset 0
  // of the next file, tried 20 times 100 ms apart, then 39 naming it. A
  // header whose FPOS is not its offset raises 1177 "poll error data at
  // ..."; data still short after modi_read_data_tries steps of 100 ms
  // raise 1177 "poll incomplete data at ...". A record of a transaction
  // still active is waited for; one of a transaction listed as ended
  // without a commit is passed over. *skipped (when given) counts the
  // bytes passed over for that reason.
  ModiData *read_item(bool wait, int64_t *skipped = nullptr);
  // Reads size bytes at off of file number f of the same log, waiting for
  // a file to open and for its bytes at most modi_lob_wait_ms, then 1177.
  int64_t read_lob(char *buf, uint32_t f, int64_t at, int64_t size);
  // Whether a header can be read at the current offset and names it as
  // its FPOS (the check of a start position).
  bool at_record();

 private:
  // n bytes at `at` of the current file, through the read-ahead; returns
  // how many were there.
  int64_t fetch(char *dst, int64_t n, int64_t at);
};

// Called on the first pass of a reader's wait (the poll flushes its rows
// to the client); null: nothing. Per thread.
extern thread_local void (*modi_read_wait_fn)();
// Asked every 100 ms while a reader waits for a header: true ends the wait
// and read_item returns null (the client ended the poll). Per thread.
extern thread_local bool (*modi_read_idle_fn)();
// Steps of 100 ms a reader waits for the data of a record (600: a minute);
// tests lower it.
extern int modi_read_data_tries;
// The pause between the 20 tries to open the next file (100 ms); tests
// lower it.
extern int modi_read_open_wait_ms;
// How long read_lob waits for a file or its bytes (60 s).
extern int modi_lob_wait_ms;
// Whether a transaction id is still running; the transaction model's test
// by default, tests replace it.
extern bool (*modi_trans_running_fn)(uint64_t tid);

// The list of transactions that ended without a commit after their
// records reached the files: noted durably (appended to "ABORTED.TID" and
// forced) and in memory.
void modi_note_aborted(const uint64_t *tids, int n);
bool modi_tid_aborted(uint64_t tid);
// Resolves the mount "/MODI" when a note comes before the logs are opened
// (boot installs it); false when it cannot.
extern bool (*modi_ensure_root_fn)();
// Reads the list from the file (boot, once the mount is known).
void modi_load_aborted();
// Empties the list in memory (tests).
void modi_clear_aborted();
