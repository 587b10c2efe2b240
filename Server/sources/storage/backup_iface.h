// What the server file functions ask of a backup or dump container: a file
// of named entries, opened on a database path. The backup layer supplies
// the containers; until it does, bf_open raises "not supported".
#pragma once

#include <cstdint>

class BackupFile {
 public:
  virtual ~BackupFile() = default;
  // The first entry's name, null when there is none; the read position is
  // then at that entry's data.
  virtual const char *first_entry() = 0;
  // Reads up to count bytes from the current position; the number read.
  virtual int64_t read_file(void *buf, int64_t count) = 0;
  // True, positioned at the entry, when the container holds it.
  virtual bool to_entry(const char *name) = 0;
};

// An opened container on a database path, null on failure.
BackupFile *bf_open(const char *db_path);
// Closes the container and frees the object (null is allowed).
void bf_close(BackupFile *bf);
