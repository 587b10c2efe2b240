// BACKUP SYSTEM: the node's control file, system, data and undo-system
// tablespaces (and for ONLINE the redo range that makes them consistent)
// copied into one backup file; full or INCREMENT (the blocks whose changed
// mark is set), appended to an earlier file or into a new one.
#pragma once

struct BackupStmt;
struct SessionState;

// The client listeners and connections, which belong to the session layer
// above this one: installed by the server at start-up. Until then an
// offline system backup raises 245 before anything is done.
struct SysBackupNet {
  void (*listen)(bool on);                 // accept client requests or not
  void (*close_others)(SessionState *own);  // ends every other client session
};
extern SysBackupNet sysbk_net;

// Contract: only user 1 in database 1 (168 otherwise); one system backup at
// a time (1178); a full backup refuses APPEND TO (829) before anything is
// written. Offline: the other sessions are closed and no request is
// accepted until the end (also on error). The file is written under a
// temporary name and renamed over the path only when complete, so the file
// that was there stays until then; an INCREMENT APPEND TO works on a copy
// of the file, which must be a finished system backup (checked whole: 1199
// incomplete, 822 damaged, 2043 password). An ONLINE backup's redo range
// runs from the oldest active transaction's begin (or the checkpoint) to
// the end of the stream when the files are copied, new transactions held
// back while it is copied; the transactions it catches unfinished have
// their undo in it. An ONLINE backup whose redo range can no longer be
// read (no archiving and more than 4/3 of a redo file) fails with 1199.
// Every written block's changed mark is cleared.
void do_backup_sys(BackupStmt *stmt);

// Whether a system backup runs now.
bool sysbk_running();
