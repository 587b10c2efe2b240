// Label-security policies; see policy.h.
#include "security/policy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "security/auth_txn.h"
#include "security/auths.h"
#include "storage/record.h"

namespace policy_impl {

// Set through install_tab_policy_rebuild. While it is null, add_tab_policy raises ERR_NO_SUPPORT
// once its checks have passed.
TabPolicyRebuildFn rebuild_fn = nullptr;
// Set through install_user_label. A null hook is tolerated: write_user_label then still writes the
// row and merely tells no session.
UserLabelFn user_label_fn = nullptr;

// An action code for sys_check_auth, not a privilege bit.
constexpr int kPrivPolicy = 47;
const ZPErrNo kErrUserCategory = static_cast<ZPErrNo>(351);
const ZPErrNo kErrLevelNoTaken = static_cast<ZPErrNo>(863);
const ZPErrNo kErrAlterSysTab = static_cast<ZPErrNo>(402);
const ZPErrNo kErrAlterKind = static_cast<ZPErrNo>(410);

// No database is chosen here. That comes from the db given to each scan and from the DB_ID set in
// each new row.
Table *systab(const char *name) { return get_sys_table(0, name); }

// The policy's id; 297 when there is none.
int need_policy(int db, const char *name) {
  // A null name and an unknown one both come back as 0 and end in the same error. Callers use the
  // returned id unchecked, so they depend on zp_raise not returning at ZP_ERROR.
  const int pid = get_policy_id(db, name);
  if (pid <= 0) zp_raise(ZP_ERROR, POLICY_NOT_EXIST, name != nullptr ? name : "");
  return pid;
}

// The integer column col of the row of systab (DB_ID db, PID pid) whose
// NAME is name; -1 when none.
int item_by_name(const char *table, int db, int pid, const char *name, const char *col) {
  // Null gives the same -1 as a missing row, so one test in the caller covers both. Callers test
  // levels with < 0, which makes LID 0 a valid level, while category numbers start at 1.
  if (name == nullptr) return -1;
  ZPVar kp = cata_int_key(pid), kn = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, systab(table), "PID", &kp, false));
  s->add_key("NAME", &kn);
  if (s->begin() && s->next()) return get_field_i4(s.get(), col);
  return -1;
}

// Asks by number where item_by_name asks by name; add_policy_level needs both answers. Labels
// store only the number, so two levels sharing one could not be told apart.
bool level_no_taken(int db, int pid, int number) {
  ZPVar kp = cata_int_key(pid), kl = cata_int_key(number);
  CScanHold s(cscan_new(curr_mem(), db, systab("SYS_LEVELS"), "PID", &kp, false));
  s->add_key("LID", &kl);
  return s->begin() && s->next();
}

// Whether a user or a table of the database carries the policy.
bool policy_in_use(int db, int pid) {
  // One matching ZLS_PID is enough. The drops of levels, categories and policies ask this first,
  // because stored labels hold bare numbers that would lose their meaning with the rows removed
  // here.
  ZPVar kp = cata_int_key(pid);
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "ZLS_PID", &kp, false));
    if (s->begin() && s->next()) return true;
  }
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_TABLES), "ZLS_PID", &kp, false));
  return s->begin() && s->next();
}

// Renames the row of table (DB_ID db, PID pid, NAME old_name).
void rename_item(const char *table, int db, int pid, const char *old_name, const char *new_name) {
  // A missing row is passed over silently, so callers check beforehand that the old name exists
  // and the new one is free.
  Table *t = systab(table);
  ZPVar kp = cata_int_key(pid), kn = cata_str_key(old_name);
  CScanHold s(cscan_new(curr_mem(), db, t, "PID", &kp, true));
  s->add_key("NAME", &kn);
  if (!(s->begin() && s->next())) return;
  // Only NAME is set; the update counts on unset fields keeping their stored values. PID and the
  // level or category number stay, so existing labels simply show the new name.
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_str(r, t, "NAME", new_name);
  s->update(r);
}

// A null name removes every row of the policy in that table, as drop_policy needs; otherwise the
// NAME key narrows the scan to one item.
void delete_items(const char *table, int db, int pid, const char *name) {
  ZPVar kp = cata_int_key(pid), kn = cata_str_key(name != nullptr ? name : "");
  CScanHold s(cscan_new(curr_mem(), db, systab(table), "PID", &kp, true));
  if (name != nullptr) s->add_key("NAME", &kn);
  if (!s->begin()) return;
  while (s->next()) s->remove();
}

// The category mask of a list of names (texts) of the policy; 351 for an
// unknown name.
uint64_t category_mask(int db, int pid, List *names) {
  // Each category sets bit CID - 1: CIDs 1 and 3 give 0x1 | 0x4 = 0x5. Naming a category twice
  // changes nothing.
  uint64_t m = 0;
  foreach_cell(c, names) {
    const char *n = static_cast<const char *>(lfirst(c));
    const int cid = item_by_name("SYS_CATEGORIES", db, pid, n, "CID");
    // Catches the -1 of an unknown name and also keeps the shift below within the label's category
    // bits.
    if (cid < 1 || cid > kPolicyMaxCategories) zp_raise(ZP_ERROR, kErrUserCategory, n != nullptr ? n : "");
    m |= 1ull << (cid - 1);
  }
  return m;
}

// The SYS_TABLES row of the table id (for update).
CScan *table_row(int db, int table_id) {
  // Returns a scan that has not begun. The caller takes ownership, through CScanHold, and must
  // call begin and next before using the row.
  ZPVar k = cata_int_key(table_id);
  return cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_TABLES), "TABLE_ID", &k, true);
}

// Writes the three policy columns together; zeros in all of them take the policy off. It works
// from the id because its callers have already closed the table. A missing row is ignored.
void write_table_zls(int db, int table_id, int pid, int col_no, int option) {
  CScanHold s(table_row(db, table_id));
  if (!(s->begin() && s->next())) return;
  Table *t = cata_sys_table(SYSTAB_TABLES);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "ZLS_PID", pid);
  set_field_i4(r, t, "ZLS_COL_NO", col_no);
  set_field_i4(r, t, "ZLS_COL_OPT", option);
  s->update(r);
}

// The table of name in db, checked for a policy change: 191 for a name that
// is no table; the table stays cached.
Table *policy_table(int db, const char *name) {
  // A null name skips the open and gets the same error as an unknown table.
  Table *t = name != nullptr ? open_table(db, name, LOCK_NONE, -1) : nullptr;
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name != nullptr ? name : "");
  return t;
}

// Whether name is a user (not a role) of the database, as the calling
// transaction's rows hold it.
bool is_user(int db, const char *name) {
  // Roles and users share SYS_USERS, so finding the name is not enough: the role flag must be
  // false too.
  bool role = false;
  return name != nullptr && auth_principal_id(db, name, &role) > 0 && !role;
}

// Writes the user's label columns and tells the open sessions.
void write_user_label(int db, const char *user, int pid, int lid, uint64_t cids) {
  // Last step of setting, altering and dropping a user's label; pid 0 means no policy. Callers
  // resolve all names first, so a bad name raises before anything is written.
  Table *t = cata_sys_table(SYSTAB_USERS);
  ZPVar k = cata_str_key(user);
  int user_id = 0;
  {
    // The inner block ends the update scan before the change is announced below. The IS_ROLE test
    // is made on the very row being updated.
    CScanHold s(cscan_new(curr_mem(), db, t, "USER_NAME", &k, true));
    if (!(s->begin() && s->next()) || get_field_bool(s.get(), "IS_ROLE"))
      zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, user);
    user_id = get_field_i4(s.get(), "USER_ID");
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "ZLS_PID", pid);
    set_field_i4(r, t, "ZLS_LID", lid);
    set_field_i8(r, t, "ZLS_CIDS", static_cast<long long>(cids));
    s->update(r);
  }
  auth_note_change(db);
  // Sessions get the label packed as str_to_label packs it: level 2 with category mask 0x5 becomes
  // 0x0002000000000005. Without a policy they get 0.
  if (user_label_fn != nullptr)
    user_label_fn(db, user_id, pid == 0 ? 0 : (static_cast<uint64_t>(lid) << 48) | cids);
}

}  // namespace policy_impl

void install_tab_policy_rebuild(TabPolicyRebuildFn fn) { policy_impl::rebuild_fn = fn; }
void install_user_label(UserLabelFn fn) { policy_impl::user_label_fn = fn; }

int get_policy_id(int db, const char *name) {
  using namespace policy_impl;
  // 0 can mean "none" because create_policy numbers policies from 1.
  if (name == nullptr) return 0;
  ZPVar k = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, systab("SYS_POLICIES"), "POLICY_NAME", &k, false));
  if (s->begin() && s->next()) return get_field_i4(s.get(), "POLICY_ID");
  return 0;
}

// Contract: "LEVEL[:CAT[,CAT...]]", blanks around names ignored; the level
// must be one of the policy's (299), each category too (351).
int64_t str_to_label(int db, int pid, const char *text) {
  using namespace policy_impl;
  // Null text is treated as empty and so fails the level check below.
  std::string s = text != nullptr ? text : "";
  auto trim = [](std::string v) {
    size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
    // A piece made only of blanks becomes empty, which the callers of trim test for.
    return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
  };
  const size_t colon = s.find(':');
  // Without a colon, npos makes substr take the whole text as the level name.
  const std::string level = trim(s.substr(0, colon));
  const int lid = item_by_name("SYS_LEVELS", db, pid, level.c_str(), "LID");
  if (level.empty() || lid < 0) zp_raise(ZP_ERROR, PLEVEL_NOT_EXIST, level.c_str());
  uint64_t cids = 0;
  if (colon != std::string::npos) {
    std::string rest = s.substr(colon + 1);
    size_t p = 0;
    // The bound is inclusive so that an empty piece at the end is handled too; p then becomes size
    // + 1 and the loop stops. For "L: A, B" the rest is " A, B": p = 0, q = 2 gives "A", p = 3, q
    // = 5 gives "B", and p = 6 ends it.
    while (p <= rest.size()) {
      size_t q = rest.find(',', p);
      if (q == std::string::npos) q = rest.size();
      const std::string cat = trim(rest.substr(p, q - p));
      // Empty pieces are skipped, so "L:" and "L:A,,B" are accepted.
      if (!cat.empty()) {
        const int cid = item_by_name("SYS_CATEGORIES", db, pid, cat.c_str(), "CID");
        if (cid < 1 || cid > kPolicyMaxCategories) zp_raise(ZP_ERROR, kErrUserCategory, cat.c_str());
        cids |= 1ull << (cid - 1);
      }
      p = q + 1;
    }
  }
  // Level 3 with CIDs 1 and 2 gives 0x0003000000000003. A level of 32768 or more sets the sign
  // bit, so code taking a label apart must go through uint64_t before shifting.
  return static_cast<int64_t>((static_cast<uint64_t>(lid) << 48) | cids);
}

void create_policy(int db, const char *name) {
  using namespace policy_impl;
  if (get_policy_id(db, name) > 0) zp_raise(ZP_ERROR, POLICY_EXIST, name);
  Table *t = systab("SYS_POLICIES");
  int max_id = 0;
  {
    // Scans all policies of the database, without a key, for the highest id. Ids 1, 2 and 4 lead
    // to 5: gaps are not filled, but the highest id is given out again once its policy is dropped.
    // drop_policy refuses a policy in use, so no user or table still carries that id.
    CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) max_id = std::max(max_id, get_field_i4(s.get(), "POLICY_ID"));
  }
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "POLICY_ID", max_id + 1);
  set_field_str(r, t, "POLICY_NAME", name);
  insert_table_row(t, r, 0);
}

void rename_policy(int db, const char *name, const char *new_name) {
  using namespace policy_impl;
  // The new name is tested first, so renaming a policy to its present name raises POLICY_EXIST.
  if (get_policy_id(db, new_name) > 0) zp_raise(ZP_ERROR, POLICY_EXIST, new_name);
  const int pid = need_policy(db, name);
  Table *t = systab("SYS_POLICIES");
  ZPVar k = cata_int_key(pid);
  CScanHold s(cscan_new(curr_mem(), db, t, "POLICY_ID", &k, true));
  if (!(s->begin() && s->next())) return;
  // Levels, categories, users and tables refer to the policy by id, so the name is the only thing
  // to change.
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_str(r, t, "POLICY_NAME", new_name);
  s->update(r);
}

void add_policy_level(int db, const char *policy, const char *level, int number) {
  using namespace policy_impl;
  const int pid = need_policy(db, policy);
  // Within a policy both the name and the number must be unique; the name is tested first.
  if (item_by_name("SYS_LEVELS", db, pid, level, "LID") >= 0) zp_raise(ZP_ERROR, PLEVEL_EXIST, level);
  if (level_no_taken(db, pid, number)) zp_raise(ZP_ERROR, kErrLevelNoTaken, number);
  Table *t = systab("SYS_LEVELS");
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "PID", pid);
  set_field_i4(r, t, "LID", number);
  set_field_str(r, t, "NAME", level);
  insert_table_row(t, r, 0);
}

void rename_level(int db, const char *policy, const char *level, const char *new_level) {
  using namespace policy_impl;
  const int pid = need_policy(db, policy);
  // A taken new name is reported even when the old one is unknown, and a level cannot be renamed
  // to its own name.
  if (item_by_name("SYS_LEVELS", db, pid, new_level, "LID") >= 0) zp_raise(ZP_ERROR, PLEVEL_EXIST, new_level);
  if (item_by_name("SYS_LEVELS", db, pid, level, "LID") < 0) zp_raise(ZP_ERROR, PLEVEL_NOT_EXIST, level);
  rename_item("SYS_LEVELS", db, pid, level, new_level);
}

void drop_policy_level(int db, const char *policy, const char *level) {
  using namespace policy_impl;
  const int pid = need_policy(db, policy);
  // The test covers the whole policy, not this level: a single user or table carrying the policy
  // blocks the drop of any of its levels.
  if (policy_in_use(db, pid)) zp_raise(ZP_ERROR, DROP_USER_PLEVEL, policy);
  if (item_by_name("SYS_LEVELS", db, pid, level, "LID") < 0) zp_raise(ZP_ERROR, PLEVEL_NOT_EXIST, level);
  delete_items("SYS_LEVELS", db, pid, level);
}

void add_policy_category(int db, const char *policy, const char *category) {
  using namespace policy_impl;
  const int pid = need_policy(db, policy);
  if (item_by_name("SYS_CATEGORIES", db, pid, category, "CID") >= 0) zp_raise(ZP_ERROR, PCATA_EXIST, category);
  Table *t = systab("SYS_CATEGORIES");
  // Bit CID - 1 is set for each number taken, the same layout as in a label.
  uint64_t used = 0;
  {
    ZPVar kp = cata_int_key(pid);
    CScanHold s(cscan_new(curr_mem(), db, t, "PID", &kp, false));
    if (s->begin())
      while (s->next()) {
        const int cid = get_field_i4(s.get(), "CID");
        if (cid >= 1 && cid <= kPolicyMaxCategories) used |= 1ull << (cid - 1);
      }
  }
  // Takes the lowest free number: with 1, 2 and 4 taken, used is 0xB and the loop stops at 3. A
  // dropped category's number may thus return, which works because drop_policy_category refuses
  // while the policy is in use.
  int cid = 1;
  while (cid <= kPolicyMaxCategories && (used & (1ull << (cid - 1)))) cid++;
  if (cid > kPolicyMaxCategories) zp_raise(ZP_ERROR, TANTO_PCATA);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "PID", pid);
  set_field_i4(r, t, "CID", cid);
  set_field_str(r, t, "NAME", category);
  insert_table_row(t, r, 0);
}

void rename_category(int db, const char *policy, const char *category, const char *new_category) {
  using namespace policy_impl;
  const int pid = need_policy(db, policy);
  // Same order of checks as rename_level; the CID stays, so labels need no rewriting.
  if (item_by_name("SYS_CATEGORIES", db, pid, new_category, "CID") >= 0)
    zp_raise(ZP_ERROR, PCATA_EXIST, new_category);
  if (item_by_name("SYS_CATEGORIES", db, pid, category, "CID") < 0) zp_raise(ZP_ERROR, PCATA_NOT_EXIST, category);
  rename_item("SYS_CATEGORIES", db, pid, category, new_category);
}

void drop_policy_category(int db, const char *policy, const char *category) {
  using namespace policy_impl;
  const int pid = need_policy(db, policy);
  // As with levels, any use of the policy blocks the drop, whether or not a label contains this
  // category.
  if (policy_in_use(db, pid)) zp_raise(ZP_ERROR, ERR_DROP_USED_PCATE, policy);
  if (item_by_name("SYS_CATEGORIES", db, pid, category, "CID") < 0) zp_raise(ZP_ERROR, PCATA_NOT_EXIST, category);
  delete_items("SYS_CATEGORIES", db, pid, category);
}

// Contract: 297 unknown, 168 without the security officer's privilege, 302
// in use; then the levels, categories and the policy row.
void drop_policy(int db, const char *name) {
  using namespace policy_impl;
  const int pid = need_policy(db, name);
  if (!sys_check_auth(db, curr_thd()->user_id, 0, 0, 0, 0, kPrivPolicy)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (policy_in_use(db, pid)) zp_raise(ZP_ERROR, DROP_USER_PLEVEL, name);
  // Items are found by the policy's id, so they are removed before the row that ties the name to
  // that id.
  delete_items("SYS_LEVELS", db, pid, nullptr);
  delete_items("SYS_CATEGORIES", db, pid, nullptr);
  ZPVar k = cata_int_key(pid);
  CScanHold s(cscan_new(curr_mem(), db, systab("SYS_POLICIES"), "POLICY_ID", &k, true));
  if (!s->begin()) return;
  while (s->next()) s->remove();
}

// Contract: the user (158), the policy (297), the level (299), the
// categories (351), then the row and the sessions.
void set_user_policy(int db, const char *user, const char *policy, const char *level, List *categories) {
  using namespace policy_impl;
  if (!is_user(db, user)) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, user != nullptr ? user : "");
  const int pid = need_policy(db, policy);
  const int lid = item_by_name("SYS_LEVELS", db, pid, level, "LID");
  if (lid < 0) zp_raise(ZP_ERROR, PLEVEL_NOT_EXIST, level != nullptr ? level : "");
  // The mask replaces the old one entirely. A user has one set of label columns, so a label of
  // another policy is overwritten as well.
  const uint64_t cids = category_mask(db, pid, categories);
  write_user_label(db, user, pid, lid, cids);
}

// Contract: as set_user_policy, a null level or category list keeping that
// part of the user's present label of the policy (299 for a null level when
// the user carries no label of it).
void alter_user_label(int db, const char *user, const char *policy, const char *level, List *categories) {
  using namespace policy_impl;
  if (!is_user(db, user)) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, user != nullptr ? user : "");
  const int pid = need_policy(db, policy);
  // Stays -1 unless the user already carries a label of this policy.
  int lid = -1;
  uint64_t cids = 0;
  {
    ZPVar k = cata_str_key(user);
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "USER_NAME", &k, false));
    // A label of another policy is not reused, since its numbers mean nothing here. The level must
    // then be given, and the categories start empty.
    if (s->begin() && s->next() && get_field_i4(s.get(), "ZLS_PID") == pid) {
      lid = get_field_i4(s.get(), "ZLS_LID");
      cids = static_cast<uint64_t>(get_field_i8(s.get(), "ZLS_CIDS"));
    }
  }
  if (level != nullptr) {
    lid = item_by_name("SYS_LEVELS", db, pid, level, "LID");
    if (lid < 0) zp_raise(ZP_ERROR, PLEVEL_NOT_EXIST, level);
  } else if (lid < 0) {
    zp_raise(ZP_ERROR, PLEVEL_NOT_EXIST, "");
  }
  // A given list replaces the present categories instead of adding to them: a user with CIDs 1 and
  // 2 (0x3) given only CID 3 ends with 0x4, not 0x7.
  if (categories != nullptr) cids = category_mask(db, pid, categories);
  write_user_label(db, user, pid, lid, cids);
}

void drop_user_policy(int db, const char *user, const char *policy) {
  using namespace policy_impl;
  if (!is_user(db, user)) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, user != nullptr ? user : "");
  // Called only for its error on an unknown policy; the id is not used.
  need_policy(db, policy);
  write_user_label(db, user, 0, 0, 0);
}

// Contract: table checks (191, 402, 403, 410), the policy (297), a policy
// already on the table (1157), the column name (221), the default label
// (299, 351), then the rebuild, which closes the table.
void add_tab_policy(int db, const char *table, const char *column, const char *policy, int option,
                    const char *label) {
  using namespace policy_impl;
  Table *t = policy_table(db, table);
  if (t->is_sys) zp_raise(ZP_ERROR, kErrAlterSysTab, table);
  if (t->temp_type != 0) zp_raise(ZP_ERROR, ERR_TEMP_TAB_CHANGE, table);
  if (t->table_type > TAB_IOT) zp_raise(ZP_ERROR, kErrAlterKind);
  const int pid = need_policy(db, policy);
  // A table carries at most one policy, and zls_pid 0 means none.
  if (t->zls_pid != 0) zp_raise(ZP_ERROR, TAB_HAS_POLICY);
  // The label column is added by the rebuild, so its name must be new to the table. A null name
  // raises the same error.
  if (column == nullptr || cata_col_no(t, column) >= 0)
    zp_raise(ZP_ERROR, ERR_FIELD_EXIST1, table, column != nullptr ? column : "");
  // The default label travels as decimal text; 24 bytes hold the longest 64-bit value, 20
  // characters with its sign, and the terminator. It is resolved before the rebuild, so a bad
  // label leaves the table as it was.
  char num[24] = "";
  if (label != nullptr) std::snprintf(num, sizeof num, "%lld", static_cast<long long>(str_to_label(db, pid, label)));
  if (rebuild_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  // The present column count is passed as the position, placing the new column after the existing
  // ones. Without a label the default is null.
  rebuild_fn(t, column, t->field_num, label != nullptr ? num : nullptr, pid, option);
}

void del_tab_policy(int db, const char *table, const char *policy) {
  using namespace policy_impl;
  Table *t = policy_table(db, table);
  const int pid = need_policy(db, policy);
  // A table without a policy and one with a different policy get the same error.
  if (t->zls_pid != pid) zp_raise(ZP_ERROR, POLICY_NOT_EXIST, policy);
  // Copied out because t is not to be read after close_table.
  const int table_id = t->obj_id;
  close_table(t, 1);
  // Only the SYS_TABLES row is changed here; the label column itself is not touched.
  write_table_zls(db, table_id, 0, 0, 0);
}

void alter_tab_policy(int db, const char *table, const char *policy, int option) {
  using namespace policy_impl;
  Table *t = policy_table(db, table);
  const int pid = t->zls_pid;
  // A null policy accepts whichever one the table has. Otherwise the name may be the policy's or
  // that of its label column: for a column name get_policy_id normally finds nothing, and the
  // match with zls_col_no lets it through.
  if (pid == 0 || (policy != nullptr && get_policy_id(db, policy) != pid && cata_col_no(t, policy) != t->zls_col_no))
    zp_raise(ZP_ERROR, POLICY_NOT_EXIST, policy != nullptr ? policy : "");
  // Both are saved before the close and written back unchanged, so only the option differs
  // afterwards.
  const int table_id = t->obj_id, col_no = t->zls_col_no;
  close_table(t, 1);
  write_table_zls(db, table_id, pid, col_no, option);
}
