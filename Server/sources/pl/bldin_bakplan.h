// The backup plan package's handlers: plans and their items kept in
// SYS_BACKUP_PLANS and SYS_BACKUP_ITEMS of the current database. They only
// store the schedule; no server code runs it. The rules that need no
// catalog are free functions here, so they can be checked on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/ttype.h"

void bldin_bak_create_plan(SysFuncArgs *args, ZPVar *result);
void bldin_bak_modify_plan_state(SysFuncArgs *args, ZPVar *result);
void bldin_bak_drop_plan(SysFuncArgs *args, ZPVar *result);
void bldin_bak_add_bak_item(SysFuncArgs *args, ZPVar *result);
void bldin_bak_add_inc_item(SysFuncArgs *args, ZPVar *result);
void bldin_bak_add_exp_item(SysFuncArgs *args, ZPVar *result);
void bldin_bak_add_file_item(SysFuncArgs *args, ZPVar *result);
void bldin_bak_drop_item_by_no(SysFuncArgs *args, ZPVar *result);
void bldin_bak_drop_item_by_objname(SysFuncArgs *args, ZPVar *result);
void bldin_bak_modify_plan_curr_item(SysFuncArgs *args, ZPVar *result);
void bldin_bak_modify_item_run_time(SysFuncArgs *args, ZPVar *result);

// One item of a plan as the rules read it.
struct BakItem {
  int32_t item_no = 0;
  std::string op_type;    // "BACKUP", "BACKUP_INC" or "EXPORT"
  std::string file_name;
  int32_t time_off = 0;   // minutes
};

// A plan's stored period: at least 10 minutes.
int32_t bak_plan_period(int32_t minutes);
// The first run of an item: start + offset minutes, in microseconds.
int64_t bak_first_run(int64_t start_us, int32_t offset_min);
// Folds ASCII a to z of a type word to upper case in place and returns the
// index of the word among words (ASCII case ignored); 1180 with argno and
// list when it is none of them.
int bak_type_word(char *text, const char *const *words, int nwords, int argno, const char *list);
// 1187 unless the offset is smaller than the plan's period.
void bak_check_offset(int32_t offset_min, int32_t period);
// The number of a new incremental item over the plan's items: one after
// the full item's. 1189 when an item other than the full one exists, 1192
// without a full item, 1193 unless the full item's offset is smaller.
int32_t bak_inc_item_no(const std::vector<BakItem> &items, int32_t offset_min);
// The number of a new export item: one after the largest; 1194 when an
// item has the file name (ASCII case ignored).
int32_t bak_exp_item_no(const std::vector<BakItem> &items, const char *file_name);
// 1197 when the plan has an incremental item and no is not its number.
void bak_check_drop_no(const std::vector<BakItem> &items, int32_t no);
// 578 for an item's file name that names a directory or leaves the plan's
// directory: a '/' anywhere, or "." or "..".
void bak_check_file_name(const char *name);
// True when the move target, compared without regard to ASCII case over
// its own length, is the beginning of the plan's path (1195).
bool bak_move_is_source(const char *move_path, const char *plan_path);
