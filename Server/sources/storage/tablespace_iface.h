// The tablespace records read by the control-file writer. The tablespace
// manager does not exist yet: this stand-in holds the record fields the
// writer reads and an empty table of tablespaces.
#pragma once

#include <cstdint>

struct DataFile;

struct Tablespace {
  int16_t id;
  uint8_t media_err;  // 1 when the tablespace carries the media-error mark
  uint8_t kind;       // 0 global system, 1 local system, 2 data, 3 undo,
                      // 4 temporary, 5 undo system
  char *name;
  DataFile *files;    // first data file of the chain
};

// The tablespaces by id (null when not open here), ids below all_space_num.
extern Tablespace **all_spaces;
extern int all_space_num;
