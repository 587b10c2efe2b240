// RESTORE SYSTEM: the node's storage put back from a system backup file.
//
// The statement reads the whole file through first (its check entry, the
// header, the password, every entry and block record) while the node still
// runs and writes a staging file in the catalog directory: for a backup
// without a password the stage names the file, its check value and its
// identity (device, inode, size, times); for an enciphered one it holds a
// plain copy of what the restore needs (the start has no password). Only
// then does it cut the node off, rename the stage into place and end the
// process with status 1. The next start finds the stage before it opens
// the control file (a named file is read whole against its check again
// when its identity changed, and one that is not the file checked stops
// the start before anything is written) and writes the data files from it
// (a few at once, each with its own handle on the file), the end of the
// redo stream meanwhile (or, for UNTIL, lets it go on into the node's own
// redo), then the backup's redo range and the control file, and rolls
// it forward; the commit log is cleared (every restored transaction has
// ended); the stage is removed only once the roll-forward is done, so a
// start cut short does the writing again.
#pragma once

#include <cstdint>
#include <ctime>

struct ImportStmt;

// Contract: 1273 in a trigger; 1397 in a cluster; only user 1 in database
// 1 (168); 608 for an UNTIL TIME that does not parse; 839 for a missing
// file, 840 (path, "SYSTEM") for one that is no system backup, 1199 for an
// unfinished or cut one, 1121 for a wrong or missing password, 822 for a
// damaged one; 1450 when UNTIL names a point before the backup's files
// are whole (a transaction begun at or after the time, or with an id above
// the number, inside an ONLINE backup's redo range; a time before the
// backup's start); 1448 when UNTIL asks for a point beyond the backup's
// redo range and this node's redo does not go on from the backup's end
// (another history, or overwritten, as in a fresh home); any of them
// before the node is cut off and before any file is changed. On success the process ends (status 1). An
// ONLINE backup's redo range is replayed from its start at the next start.
// Without UNTIL the node comes back as the backup left it; with UNTIL TIME
// t, UNTIL TRANSACTION n or UNTIL CURRENT TIME the roll-forward goes on
// through the backup's range and this node's own redo after it, stops at
// the first transaction begun at or after t (with an id above n; none),
// and the transactions unfinished there are rolled back.
void restore_sys(ImportStmt *stmt);

// Where the roll-forward of a restore applied at this start stops: a begin
// time (local microseconds), a transaction id (0 each: none), and the end
// of the redo the node had written before, which is given up beyond the
// stop (0: nothing to give up); the stream from zeroed_from to zeroed_to
// that the apply zeroed and synced (equal: none).
struct SysRestoreStop {
  int64_t time_us;
  uint64_t trans_id;
  uint64_t stale_end;
  uint64_t zeroed_from;
  uint64_t zeroed_to;
};
SysRestoreStop sysrestore_stop();

// Contract: how many nanoseconds from now a file whose change and
// modification times are ctime and mtime counts as settled, 0 when it
// already does, -1 when it will not within kSysRestoreSettleFine: a write
// after that point gives it other times, since the times a write sets come
// from a clock of tick_ns steps. Times with a sub-second part (the change
// time, which only the kernel sets, tells) are settled kSysRestoreSettleFine
// after the later of them, at least two ticks; times in whole seconds (a
// file system that keeps no more, or one that rounds to two seconds) two
// seconds after. Times ahead of now never settle.
constexpr int64_t kSysRestoreSettleFine = 20 * 1000 * 1000;
int64_t sysrestore_settle_wait_ns(const struct timespec &ctime, const struct timespec &mtime,
                                  const struct timespec &now, int64_t tick_ns);

// Contract: ends the redo stream over the two redo files fds (file_size
// bytes each; stream position p lies in file (p / file_size) & 1 at
// p % file_size) at from, before the backup's redo range is written there:
// a stream written again from from must never meet a frame of the history
// the restore gives up. That history reaches home_end (the put position
// when the node was cut off) and, since background work went on until the
// process ended, the frames written after it: they are followed from
// home_end with the reader's checks (lengths on both sides, the seal over
// the frame's position) to their end E. Zeros go from from up to the
// farthest of from + kSysRestoreEndZeros (at most half a file),
// home_end + kSysRestoreEndZeros and E + tail (the frames a cut write pass
// can leave readable behind a hole), never past lap_start + 2 * file_size
// (the range's start a lap further on). The frames from home_end are
// zeroed from the top down, each piece synced before the one below it, so
// that a start cut short, which does this again, still follows them to
// what is left of them. Returns the end of the zeros (from when none are
// written); the lowest of them wait for the caller's sync of the files.
constexpr int64_t kSysRestoreEndZeros = 64 * 1024;
uint64_t sysrestore_end_redo(const int fds[2], int64_t file_size, uint64_t from, uint64_t lap_start,
                             uint64_t home_end, uint64_t tail);

// Contract: len bytes of the file fd from off read as zeros afterwards,
// zeroed in place where the file system can (keeping the file's space),
// else written as zeros with their write-back started; a range the file
// system holds no data in (as SEEK_DATA tells: a hole, or space it keeps
// as zeros) is left as it is. Nothing is synced. False when a write failed.
bool sysrestore_zero_range(int fd, int64_t off, int64_t len);

// Boot, before the control file is opened: writes a staged restore into
// the node's files when there is one; true then. Raises at level 7 when a
// file cannot be written, or the backup file the stage names is missing or
// not the one checked (the stage stays for the next start).
bool sysrestore_apply_stage();
// Boot, after the control file is loaded and before the redo is opened:
// finishes a restore applied at this start (the transaction-id counter
// above every id the node has used, a new redo history, a roll-forward
// due).
void sysrestore_finish_stage();
// Boot, after the roll-forward: removes the stage of a restore applied at
// this start. Until then a start cut short applies the stage again whole.
void sysrestore_rolled_forward();
