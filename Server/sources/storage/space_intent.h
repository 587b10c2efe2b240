// Crash safety of new data files: while a statement creates the files of a
// new tablespace or adds a file to one, their database paths are listed in
// an intent file ("/CATA/SPACE.INT") until the control file names them. A
// start after a crash removes the listed files that no open tablespace
// holds, so a tablespace is in the control file exactly when its files
// exist, and the paths are free for the statement to be run again.
#pragma once

struct TFile;

// Writes the intent file listing the n paths and syncs it and its
// directory. Raises when it cannot be written (nothing was created yet).
void space_intent_begin(const TFile *files, int n);
// Syncs each new file and the directory entry that names it, so that a
// control file written afterwards never names a file a crash lost.
void space_files_sync(const TFile *files, int n);
// Removes the intent file once the control file names the files (or the
// statement removed them itself on a failure).
void space_intent_end();
// The boot step after the redo roll-forward and the overflow stores: with
// an intent file present, every listed file that no open tablespace holds
// is removed, an overflow store that names a tablespace which is not open
// is released, and the intent file goes.
void space_intent_recover();
