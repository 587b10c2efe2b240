// The basic tablespaces of a new system: global and local system spaces,
// the undo system space, and the data, temporary and undo tablespaces whose
// number and files come from SETUP/datafile.ini or from the parameters.
#pragma once

enum { BASIC_PATH_MAX = 32 };

// Paths of SETUP/datafile.ini by section (null entries: not listed).
struct BasicPaths {
  const char *data[BASIC_PATH_MAX];
  const char *temp[BASIC_PATH_MAX];
  const char *undo[BASIC_PATH_MAX];
  int data_num;
  int temp_num;
  int undo_num;
};

// Reads the file at path (a missing file leaves every section empty).
void read_datafile_ini(const char *path, BasicPaths *out);

void create_basic_tablespaces();
void create_undo_tablespaces();
void create_gsys_spaces();
void create_lsys_spaces();
void create_undo_sys_space();
void create_data_spaces(const char *const *paths, int count);
void create_temp_spaces(const char *const *paths, int count);
void create_undo_data_spaces(const char *const *paths, int count);
