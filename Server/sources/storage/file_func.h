// The server file functions: SQL functions that look at, measure, delete and
// rename files on the server's machine, and one that tells which kind of
// backup or dump container a file is. Database paths map through the mount
// table; machine paths are used as given (relative to the work directory).
// Every one of them is for the administrator (user id 1) alone.
#pragma once

struct SysFuncArgs;
struct ZPVar;
class BackupFile;

namespace file_func {

void dir_exists(SysFuncArgs *args, ZPVar *result);
void get_os_path(SysFuncArgs *args, ZPVar *result);
void file_exists(SysFuncArgs *args, ZPVar *result);
void os_file_exists(SysFuncArgs *args, ZPVar *result);
void file_len(SysFuncArgs *args, ZPVar *result);
void drop_file(SysFuncArgs *args, ZPVar *result);
void drop_os_file(SysFuncArgs *args, ZPVar *result);
void move_file(SysFuncArgs *args, ZPVar *result);
void move_os_file(SysFuncArgs *args, ZPVar *result);
void test_backf_type(SysFuncArgs *args, ZPVar *result);

// The machine path of a database path, null when it has none: no mount
// covers it, or a ".." in it climbs out of the mount it starts in (even
// when it comes down into another). Error 1389 for a symbolic link out of
// the mount.
char *map_db_path(const char *path);
// The kind of an opened container: "db_exp", "tab_exp", "sys_back" or
// "unknown"; error 71 for a dump whose first entry does not begin with 'S'.
const char *container_kind(BackupFile *bf);

}  // namespace file_func
