// RESTORE SYSTEM: the node's storage put back from a system backup file.
//
// The statement reads the whole file through first (its check entry, the
// header, the password, every entry and block record) and copies what the
// restore needs, plain, into a staging file of the catalog directory while
// the node still runs; only then does it cut the node off, rename the stage
// into place and end the process with status 1. The next start finds the
// stage before it opens the control file and writes the control file, the
// data files and the backup's redo range from it, ends the redo stream
// there and rolls it forward; the commit log is cleared (every restored
// transaction has ended); the stage is removed only once all of it is
// on disk, so a start cut short does the writing again.
#pragma once

struct ImportStmt;

// Contract: 1273 in a trigger; 1397 in a cluster; only user 1 in database
// 1 (168); 608 for an UNTIL TIME that does not parse; 839 for a missing
// file, 840 (path, "SYSTEM") for one that is no system backup, 1199 for an
// unfinished or cut one, 1121 for a wrong or missing password, 822 for a
// damaged one; any of them before the node is cut off and before any file
// is changed. On success the process ends (status 1). An ONLINE backup's
// redo range is replayed from its start at the next start.
void restore_sys(ImportStmt *stmt);

// Boot, before the control file is opened: writes a staged restore into
// the node's files when there is one; true then. Raises at level 7 when a
// file cannot be written (the stage stays for the next start).
bool sysrestore_apply_stage();
// Boot, after the control file is loaded and before the redo is opened:
// finishes a restore applied at this start (the transaction-id counter
// above every id the node has used) and removes the stage.
void sysrestore_finish_stage();
