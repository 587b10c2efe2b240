// The backup plan package's handlers (see bldin_bakplan.h).
#include "pl/bldin_bakplan.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "pl/bldin_args.h"
#include "pl/bldin_funcs.h"
#include "storage/mount.h"
#include "storage/record.h"
#include "txn/trans_model.h"
#include "types/zpvar.h"

namespace {

constexpr int kErrWord = 1180, kErrBakNotSysDb = 1181, kErrNoPlan = 1182, kErrPlanExists = 1183,
              kErrActiveBak = 1184, kErrDropActive = 1185, kErrPlanType = 1186, kErrOffset = 1187,
              kErrDupFull = 1188, kErrDupInc = 1189, kErrFileExists = 1190, kErrSubPeriod = 1191,
              kErrNoFull = 1192, kErrIncOffset = 1193, kErrDupFile = 1194, kErrMoveSame = 1195,
              kErrNoFileItem = 1196, kErrIncDepends = 1197, kErrNoItem = 1198;
constexpr int kActBackup = 41;
constexpr const char *kBackupMount = "/BACKUP";

Table *plans_table() { return get_sys_table(0, "SYS_BACKUP_PLANS"); }
Table *items_table() { return get_sys_table(0, "SYS_BACKUP_ITEMS"); }

int cur_db() { return curr_thd()->db_id; }

ZPVar bool_key(bool b) {
  ZPVar k{};
  k.val.bytes[0] = b ? 1 : 0;
  k.len = 1;
  k.flags = VAR_NOTNULL;
  return k;
}

// Contract: every handler opens with this: the calling session's user holds
// the BACKUP right (168 else). The package runs with its owner's rights, so
// the session's own user is asked, not the routine's.
void need_backup_right() {
  if (!sys_check_auth(cur_db(), bldin_session_user(), 0, 0, 0, 0, kActBackup)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// 1179 unless argument i is given (and, when nonempty, has a length).
void need_arg(SysFuncArgs *a, int i, bool nonempty = false) {
  if (bldin_null(a, i) || (nonempty && bldin_len(a, i) == 0)) zp_raise(ZP_ERROR, ERR_ROUTINE_ARGS_NULL);
}

// The handlers write catalog rows from a reading command: the caller's
// transaction is registered as a writing one first, so its commit waits
// for the disk and its rollback undoes the rows.
void begin_write() { tx_model->begin_trans(false); }

// Contract: a plan's directory names a mount by its first component (44
// with the text else, also for a NULL text) and lies under the /BACKUP
// mount without leaving it (1389); the directory itself is not examined.
void need_plan_dir(const char *path) {
  if (path == nullptr) zp_raise(ZP_ERROR, ERR_DIR_NO_EXIST, "");
  char *os = db_path_to_os_path(path);
  if (os == nullptr) zp_raise(ZP_ERROR, ERR_DIR_NO_EXIST, path);
  mc_free(os);
  const char *norm = normalized_db_path(path);
  const size_t n = std::strlen(kBackupMount);
  const bool under = strncasecmp(norm, kBackupMount, n) == 0 && (norm[n] == 0 || norm[n] == '/');
  if (norm != path) mc_free(const_cast<char *>(norm));
  if (!under) zp_raise(ZP_ERROR, ERR_INVALID_PATH, path);
}

// True when the item's file exists in the plan's directory.
bool item_file_exists(const char *plan_path, const char *file_name) {
  if (plan_path == nullptr) return false;
  char *os = db_path_to_os_path(plan_path);
  if (os == nullptr) return false;
  std::string p(os);
  mc_free(os);
  if (p.empty() || p.back() != '/') p += '/';
  p += file_name;
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

void raise_file_exists(const char *plan_path, const char *file_name) {
  std::string p(plan_path);
  if (p.empty() || p.back() != '/') p += '/';
  p += file_name;
  zp_raise(ZP_ERROR, kErrFileExists, p.c_str());
}

// The plan row read by name.
struct PlanRow {
  std::string type;
  std::string path;
  int64_t start = 0;
  int32_t period = 0;
  bool enable = false;
};

// Plan lookup: the plan's row, 1182 when none.
PlanRow find_plan(const char *name) {
  ZPVar k = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), cur_db(), plans_table(), "PLAN_NAME", &k, false));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, kErrNoPlan, name);
  PlanRow p;
  char *t = get_field_str(s.get(), "PTYPE");
  if (t != nullptr) p.type = t;
  char *path = get_field_str(s.get(), "PATH");
  if (path != nullptr) p.path = path;
  p.start = get_field_i8(s.get(), "START_T");
  p.period = get_field_i4(s.get(), "PERIOD");
  p.enable = get_field_bool(s.get(), "ENABLE");
  return p;
}

void need_plan_type(const PlanRow &p, const char *type) {
  if (strcasecmp(p.type.c_str(), type) != 0) zp_raise(ZP_ERROR, kErrPlanType, type);
}

// The items of a plan, in the order the catalog returns them.
std::vector<BakItem> plan_items(const char *plan) {
  std::vector<BakItem> out;
  ZPVar k = cata_str_key(plan);
  CScanHold s(cscan_new(curr_mem(), cur_db(), items_table(), "PLAN_NAME", &k, false));
  if (s->begin()) {
    while (s->next()) {
      BakItem it;
      it.item_no = get_field_i4(s.get(), "ITEM_NO");
      char *op = get_field_str(s.get(), "OP_TYPE");
      if (op != nullptr) it.op_type = op;
      char *f = get_field_str(s.get(), "FILE_NAME");
      if (f != nullptr) it.file_name = f;
      it.time_off = get_field_i4(s.get(), "TIME_OFF");
      out.push_back(std::move(it));
    }
  }
  return out;
}

// Sets ENABLE of the plan rows the cursor finds (opened for update); false
// when it finds none.
bool set_enable(CScan *s, bool enable) {
  if (!s->begin()) return false;
  bool any = false;
  Table *t = plans_table();
  while (s->next()) {
    if (!any) begin_write();
    any = true;
    SysRowRec r(t);
    set_field_bool(r.get(), t, "ENABLE", enable ? 1 : 0);
    r.update(s);
  }
  return any;
}

// An item row with the common columns set; the caller adds the rest.
void insert_item(const char *plan, int32_t no, const char *obj_name, const char *obj_type, const char *op_type,
                 const char *file_name, int32_t offset, int64_t next_run, const int32_t *iperiod,
                 const int64_t *istart) {
  Table *t = items_table();
  SysRowRec r(t);
  Record *rec = r.get();
  set_field_i4(rec, t, "DB_ID", cur_db());
  set_field_str(rec, t, "PLAN_NAME", plan);
  set_field_i4(rec, t, "ITEM_NO", no);
  set_field_str(rec, t, "OBJ_NAME", obj_name);
  set_field_str(rec, t, "OBJ_TYPE", obj_type);
  set_field_str(rec, t, "OP_TYPE", op_type);
  set_field_str(rec, t, "FILE_NAME", file_name);
  set_field_i4(rec, t, "FILE_KEEP_CNT", 0);
  set_field_i4(rec, t, "TIME_OFF", offset);
  set_field_i8(rec, t, "NEXT_RUN_T", next_run);
  if (iperiod != nullptr) set_field_i4(rec, t, "IPERIOD", *iperiod);
  if (istart != nullptr) set_field_i8(rec, t, "ISTART_T", *istart);
  begin_write();
  insert_table_row(t, rec, 0);
}

bool ascii_ieq(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

int32_t bak_plan_period(int32_t minutes) { return minutes < 10 ? 10 : minutes; }

int64_t bak_first_run(int64_t start_us, int32_t offset_min) {
  return start_us + static_cast<int64_t>(offset_min) * 60000000LL;
}

int bak_type_word(char *text, const char *const *words, int nwords, int argno, const char *list) {
  for (char *p = text; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  for (int i = 0; i < nwords; i++)
    if (strcasecmp(text, words[i]) == 0) return i;
  zp_raise(ZP_ERROR, kErrWord, argno, list);
}

void bak_check_offset(int32_t offset_min, int32_t period) {
  if (offset_min >= period) zp_raise(ZP_ERROR, kErrOffset);
}

int32_t bak_inc_item_no(const std::vector<BakItem> &items, int32_t offset_min) {
  const BakItem *full = nullptr;
  for (const BakItem &it : items) {
    if (ascii_ieq(it.op_type, "BACKUP")) {
      full = &it;
    } else {
      zp_raise(ZP_ERROR, kErrDupInc);
    }
  }
  if (full == nullptr) zp_raise(ZP_ERROR, kErrNoFull);
  if (full->time_off >= offset_min) zp_raise(ZP_ERROR, kErrIncOffset);
  return full->item_no + 1;
}

int32_t bak_exp_item_no(const std::vector<BakItem> &items, const char *file_name) {
  int32_t top = 0;
  for (const BakItem &it : items) {
    if (it.item_no > top) top = it.item_no;
    if (ascii_ieq(it.file_name, file_name)) zp_raise(ZP_ERROR, kErrDupFile);
  }
  return top + 1;
}

void bak_check_drop_no(const std::vector<BakItem> &items, int32_t no) {
  for (const BakItem &it : items)
    if (ascii_ieq(it.op_type, "BACKUP_INC") && it.item_no != no) zp_raise(ZP_ERROR, kErrIncDepends);
}

void bak_check_file_name(const char *name) {
  if (std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    zp_raise(ZP_ERROR, ERR_BAD_ARGS);
}

bool bak_move_is_source(const char *move_path, const char *plan_path) {
  const size_t n = std::strlen(move_path);
  return std::strlen(plan_path) >= n && strncasecmp(move_path, plan_path, n) == 0;
}

// Contract (name, type, path, start, period): all given and the name not
// empty (1179); the type "BAK" or "EXP" (1180), "BAK" only in database 1
// (1181); the path a directory under /BACKUP (44, 1389); the name new in
// the database (1183). The plan is stored disabled, current item 1.
void bldin_bak_create_plan(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  for (int i = 0; i < 5; i++) need_arg(a, i, i == 0);
  char *name = bldin_utf8_arg(a, 0);
  char *type = bldin_utf8_arg(a, 1);
  char *path = bldin_utf8_arg(a, 2);
  static const char *const kTypes[] = {"BAK", "EXP"};
  const int kind = bak_type_word(type, kTypes, 2, 2, "BAK or EXP");
  if (kind == 0 && cur_db() != 1) zp_raise(ZP_ERROR, kErrBakNotSysDb);
  need_plan_dir(path);
  {
    ZPVar k = cata_str_key(name);
    CScanHold s(cscan_new(curr_mem(), cur_db(), plans_table(), "PLAN_NAME", &k, false));
    if (s->begin() && s->next()) zp_raise(ZP_ERROR, kErrPlanExists, name);
  }
  Table *t = plans_table();
  SysRowRec r(t);
  Record *rec = r.get();
  set_field_i4(rec, t, "DB_ID", cur_db());
  set_field_str(rec, t, "PLAN_NAME", name);
  set_field_str(rec, t, "PTYPE", kTypes[kind]);
  set_field_i8(rec, t, "START_T", bldin_i8(a, 3));
  set_field_i4(rec, t, "PERIOD", bak_plan_period(bldin_i4(a, 4)));
  set_field_bool(rec, t, "ENABLE", 0);
  set_field_str(rec, t, "PATH", path);
  set_field_i4(rec, t, "CURR_ITEM", 1);
  begin_write();
  insert_table_row(t, rec, 0);
}

// Contract (name, enable): both given (1179). An export plan of the name
// is switched at once; otherwise enabling needs no enabled "BAK" plan in
// the database, the named one included (1184), and the plan must exist
// (1182).
void bldin_bak_modify_plan_state(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  need_arg(a, 0);
  need_arg(a, 1);
  char *name = bldin_utf8_arg(a, 0);
  const bool enable = bldin_bool(a, 1);
  {
    ZPVar k = cata_str_key(name);
    ZPVar exp = cata_str_key("EXP");
    CScanHold s(cscan_new(curr_mem(), cur_db(), plans_table(), "PLAN_NAME", &k, true));
    s->add_key("PTYPE", &exp);
    if (set_enable(s.get(), enable)) return;
  }
  if (enable) {
    ZPVar bak = cata_str_key("BAK");
    ZPVar on = bool_key(true);
    CScanHold s(cscan_new(curr_mem(), cur_db(), plans_table(), "PTYPE", &bak, false));
    s->add_key("ENABLE", &on);
    if (s->begin() && s->next()) zp_raise(ZP_ERROR, kErrActiveBak);
  }
  ZPVar k = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), cur_db(), plans_table(), "PLAN_NAME", &k, true));
  if (!set_enable(s.get(), enable)) zp_raise(ZP_ERROR, kErrNoPlan, name);
}

// Contract (name): given (1179); an enabled plan is refused (1185) before
// anything is removed; then the plan's row and every item of the name go.
// A name without a plan removes its orphan items and raises nothing.
void bldin_bak_drop_plan(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  need_arg(a, 0);
  char *name = bldin_utf8_arg(a, 0);
  ZPVar k = cata_str_key(name);
  {
    CScanHold s(cscan_new(curr_mem(), cur_db(), plans_table(), "PLAN_NAME", &k, false));
    if (s->begin())
      while (s->next())
        if (get_field_bool(s.get(), "ENABLE")) zp_raise(ZP_ERROR, kErrDropActive);
  }
  begin_write();
  {
    CScanHold s(cscan_new(curr_mem(), cur_db(), plans_table(), "PLAN_NAME", &k, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  CScanHold s(cscan_new(curr_mem(), cur_db(), items_table(), "PLAN_NAME", &k, true));
  if (s->begin())
    while (s->next()) s->remove();
}

// Contract (plan, file name, offset): given, the file name not empty
// (1179) and naming a file in the plan's directory (578); a "BAK" plan
// (1182, 1186); the offset below the period (1187); no full item yet
// (1188); no such file on disk (1190). The full item is number 1.
void bldin_bak_add_bak_item(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  need_arg(a, 0);
  need_arg(a, 1, true);
  need_arg(a, 2);
  char *plan = bldin_utf8_arg(a, 0);
  char *file = bldin_utf8_arg(a, 1);
  bak_check_file_name(file);
  const int32_t offset = bldin_i4(a, 2);
  PlanRow p = find_plan(plan);
  need_plan_type(p, "BAK");
  bak_check_offset(offset, p.period);
  for (const BakItem &it : plan_items(plan))
    if (ascii_ieq(it.op_type, "BACKUP")) zp_raise(ZP_ERROR, kErrDupFull);
  if (item_file_exists(p.path.c_str(), file)) raise_file_exists(p.path.c_str(), file);
  insert_item(plan, 1, "SYSTEM", "SYSTEM", "BACKUP", file, offset, bak_first_run(p.start, offset), nullptr,
              nullptr);
}

// Contract (plan, offset, sub-period): all given (1179), a sub-period
// below 1 taken as 1; a "BAK" plan (1182, 1186); offset and sub-period
// below the period (1187, 1191); then bak_inc_item_no's rules. The item
// shares its full item's file name and starts with the plan.
void bldin_bak_add_inc_item(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  for (int i = 0; i < 3; i++) need_arg(a, i);
  char *plan = bldin_utf8_arg(a, 0);
  const int32_t offset = bldin_i4(a, 1);
  int32_t sub = bldin_i4(a, 2);
  if (sub < 1) sub = 1;
  PlanRow p = find_plan(plan);
  need_plan_type(p, "BAK");
  bak_check_offset(offset, p.period);
  if (sub >= p.period) zp_raise(ZP_ERROR, kErrSubPeriod);
  std::vector<BakItem> items = plan_items(plan);
  const int32_t no = bak_inc_item_no(items, offset);
  std::string file;
  for (const BakItem &it : items)
    if (ascii_ieq(it.op_type, "BACKUP")) file = it.file_name;
  insert_item(plan, no, "SYSTEM", "SYSTEM", "BACKUP_INC", file.c_str(), offset, bak_first_run(p.start, offset),
              &sub, &p.start);
}

// Contract (plan, object name, object type, file name, offset): all given,
// the file name not empty (1179) and naming a file in the plan's directory
// (578); the type "DATABASE" or "TABLE" (1180); an "EXP" plan (1182,
// 1186); the offset below the period (1187); no such file on disk (1190);
// a file name new in the plan (1194).
void bldin_bak_add_exp_item(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  for (int i = 0; i < 5; i++) need_arg(a, i, i == 3);
  char *plan = bldin_utf8_arg(a, 0);
  char *obj = bldin_utf8_arg(a, 1);
  char *type = bldin_utf8_arg(a, 2);
  char *file = bldin_utf8_arg(a, 3);
  const int32_t offset = bldin_i4(a, 4);
  static const char *const kTypes[] = {"DATABASE", "TABLE"};
  const int kind = bak_type_word(type, kTypes, 2, 3, "DATABASE or TABLE");
  bak_check_file_name(file);
  PlanRow p = find_plan(plan);
  need_plan_type(p, "EXP");
  bak_check_offset(offset, p.period);
  if (item_file_exists(p.path.c_str(), file)) raise_file_exists(p.path.c_str(), file);
  const int32_t no = bak_exp_item_no(plan_items(plan), file);
  insert_item(plan, no, obj, kTypes[kind], "EXPORT", file, offset, bak_first_run(p.start, offset), nullptr,
              nullptr);
}

// Contract (plan, file name, keep count, operation, move path): the first
// four given (1179); the operation "DELETE" or "MOVE" (1180), a "MOVE"
// with a move path (1180) without a ".." step (578); the plan exists
// (1182) and a move target is not its own directory (1195); an item of the
// file name exists (1196); a move target is a directory under /BACKUP (44,
// 1389). Only the first item of the name gets the rule.
void bldin_bak_add_file_item(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  for (int i = 0; i < 4; i++) need_arg(a, i);
  char *plan = bldin_utf8_arg(a, 0);
  char *file = bldin_utf8_arg(a, 1);
  const int32_t keep = bldin_i4(a, 2);
  char *op = bldin_utf8_arg(a, 3);
  static const char *const kOps[] = {"DELETE", "MOVE"};
  const bool move = bak_type_word(op, kOps, 2, 4, "DELETE or MOVE") == 1;
  if (move && bldin_null(a, 4)) zp_raise(ZP_ERROR, kErrWord, 5, "not null");
  char *move_path = bldin_null(a, 4) ? nullptr : bldin_utf8_arg(a, 4);
  const char *mp = move_path != nullptr ? move_path : "";
  if (move) {
    for (const char *q = mp; *q;) {
      const char *e = std::strchr(q, '/');
      const size_t n = e != nullptr ? static_cast<size_t>(e - q) : std::strlen(q);
      if (n == 2 && q[0] == '.' && q[1] == '.') zp_raise(ZP_ERROR, ERR_BAD_ARGS);
      q += n;
      if (*q == '/') q++;
    }
  }
  PlanRow p = find_plan(plan);
  if (move && bak_move_is_source(mp, p.path.c_str())) zp_raise(ZP_ERROR, kErrMoveSame);
  ZPVar k = cata_str_key(plan);
  ZPVar kf = cata_str_key(file);
  CScanHold s(cscan_new(curr_mem(), cur_db(), items_table(), "PLAN_NAME", &k, true));
  s->add_key("FILE_NAME", &kf);
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, kErrNoFileItem);
  if (move) need_plan_dir(mp);
  Table *t = items_table();
  SysRowRec r(t);
  if (move) set_field_str(r.get(), t, "FILE_MOVE_PATH", mp);
  set_field_str(r.get(), t, "FILE_OP", kOps[move ? 1 : 0]);
  set_field_i4(r.get(), t, "FILE_KEEP_CNT", keep);
  begin_write();
  r.update(s.get());
}

namespace {

// Removes the first item the cursor finds (opened for update); 1198 when
// there is none.
void remove_first_item(CScan *s) {
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, kErrNoItem);
  begin_write();
  s->remove();
}

}  // namespace

// Contract (plan, number): both given (1179); while the plan has an
// incremental item only that item can go (1197); the item exists (1198).
// The other items keep their numbers.
void bldin_bak_drop_item_by_no(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  need_arg(a, 0);
  need_arg(a, 1);
  char *plan = bldin_utf8_arg(a, 0);
  const int32_t no = bldin_i4(a, 1);
  bak_check_drop_no(plan_items(plan), no);
  ZPVar k = cata_str_key(plan);
  ZPVar kn = cata_int_key(no);
  CScanHold s(cscan_new(curr_mem(), cur_db(), items_table(), "PLAN_NAME", &k, true));
  s->add_key("ITEM_NO", &kn);
  remove_first_item(s.get());
}

// Contract (plan, object type, object name): all given (1179), the type
// taken as written; the item exists (1198). The full item of a plan with
// an incremental item is refused as by number (1197): the incremental item
// would lose the full backup it builds on.
void bldin_bak_drop_item_by_objname(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  for (int i = 0; i < 3; i++) need_arg(a, i);
  char *plan = bldin_utf8_arg(a, 0);
  char *type = bldin_utf8_arg(a, 1);
  char *obj = bldin_utf8_arg(a, 2);
  ZPVar k = cata_str_key(plan);
  ZPVar kt = cata_str_key(type);
  ZPVar ko = cata_str_key(obj);
  CScanHold s(cscan_new(curr_mem(), cur_db(), items_table(), "PLAN_NAME", &k, true));
  s->add_key("OBJ_TYPE", &kt);
  s->add_key("OBJ_NAME", &ko);
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, kErrNoItem);
  bak_check_drop_no(plan_items(plan), get_field_i4(s.get(), "ITEM_NO"));
  begin_write();
  s->remove();
}

// Contract (plan, number): both given (1179), the plan exists (1182); the
// number is stored unchecked.
void bldin_bak_modify_plan_curr_item(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  need_arg(a, 0);
  need_arg(a, 1);
  char *plan = bldin_utf8_arg(a, 0);
  const int32_t no = bldin_i4(a, 1);
  ZPVar k = cata_str_key(plan);
  CScanHold s(cscan_new(curr_mem(), cur_db(), plans_table(), "PLAN_NAME", &k, true));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, kErrNoPlan, plan);
  Table *t = plans_table();
  SysRowRec r(t);
  set_field_i4(r.get(), t, "CURR_ITEM", no);
  begin_write();
  r.update(s.get());
}

// Contract (plan, number, next run, incremental start): plan and number
// given (1179); a next run before now becomes now; the item exists (1198).
// A NULL next run is taken as now; a NULL incremental start keeps the
// stored one (a full item has none).
void bldin_bak_modify_item_run_time(SysFuncArgs *a, ZPVar *) {
  need_backup_right();
  need_arg(a, 0);
  need_arg(a, 1);
  char *plan = bldin_utf8_arg(a, 0);
  const int32_t no = bldin_i4(a, 1);
  ZPVar k = cata_str_key(plan);
  ZPVar kn = cata_int_key(no);
  CScanHold s(cscan_new(curr_mem(), cur_db(), items_table(), "PLAN_NAME", &k, true));
  s->add_key("ITEM_NO", &kn);
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, kErrNoItem);
  Table *t = items_table();
  SysRowRec r(t);
  const int64_t now = get_sys_time();
  int64_t next = bldin_null(a, 2) ? now : bldin_i8(a, 2);
  if (next < now) next = now;
  set_field_i8(r.get(), t, "NEXT_RUN_T", next);
  if (!bldin_null(a, 3)) set_field_i8(r.get(), t, "ISTART_T", bldin_i8(a, 3));
  begin_write();
  r.update(s.get());
}
