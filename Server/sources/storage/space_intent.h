// Crash safety of new data files: while a statement creates the files of a
// new tablespace or adds a file to one, their database paths are listed in
// an intent file of its own ("/CATA/SPACE_<n>.INT") until the control file
// names them. A start after a crash removes the listed files that no open
// tablespace holds, so a tablespace is in the control file exactly when its
// files exist, and the paths are free for the statement to be run again.
#pragma once

struct TFile;

// Writes a new intent file listing the n paths and syncs it and its
// directory; returns its number for space_intent_end. Raises when it cannot
// be written (nothing was created yet).
int space_intent_begin(const TFile *files, int n);
// Syncs each new file and the directory entry that names it, so that a
// control file written afterwards never names a file a crash lost.
void space_files_sync(const TFile *files, int n);
// Removes intent file `intent` once the control file names its files (or
// the statement removed them itself on a failure).
void space_intent_end(int intent);
// The boot step after the redo roll-forward and the overflow stores: for
// each intent file present, every listed file that no open tablespace
// holds is removed and the intent file goes; when there was one, an
// overflow store that names a tablespace id above the open ones is
// released.
void space_intent_recover();
