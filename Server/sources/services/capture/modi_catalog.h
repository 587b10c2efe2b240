// The catalog side of change capture: modify sources (REG_MODIFY of
// databases, schemas and tables) and their notices, subscribers, the file
// numbers of the modify logs (SYS_MODIFY_LOGS) and the reading positions of
// subscribers (SYS_STREAMS), and the built-in routines of ZP_CAPTURE.
#pragma once

#include <cstdint>

struct SysFuncArgs;
struct ZPVar;

// ---- positions: each write runs in a transaction of its own ------------------------
int get_modify_log_min_fn(int db, int parti);
int get_modify_log_max_fn(int db, int parti);
void set_modify_log_max_fn(int db, int parti, int fno);
void set_modify_log_min_fn(int db, int parti, int fno);
// -1 with offset 0 when the subscriber has no row for the partition.
int get_stream_pos(int subs_id, int parti, int64_t *offset);
void set_stream_pos(int subs_id, int parti, int fno, int64_t offset);

// ---- sources and subscribers -------------------------------------------------------
// Applies a notice locally: 14/15 database, 16/17 schema, 18/19 table flag
// set/cleared, with the capture bits of the open tables it covers.
void apply_modi_notice(int db, int obj_id, int kind);
// The subscriber of that name of the session's user in the current
// database; 0 when none.
int get_subscriber_id(const char *name);
// Deletes the database's SYS_MODIFY_LOGS, SYS_SUBSCRIBERS and SYS_STREAMS
// rows (the files stay).
void drop_all_modify_rows(int db);

void bldin_create_modify_source(SysFuncArgs *a, ZPVar *r);
void bldin_drop_modify_source(SysFuncArgs *a, ZPVar *r);
void bldin_create_subscriber(SysFuncArgs *a, ZPVar *r);
void bldin_drop_subscriber(SysFuncArgs *a, ZPVar *r);
void bldin_switch_file(SysFuncArgs *a, ZPVar *r);
