// Label-security policies: the policy catalog (SYS_POLICIES, SYS_LEVELS,
// SYS_CATEGORIES), the users' labels (ZLS_PID, ZLS_LID, ZLS_CIDS of
// SYS_USERS) and the tables' policies (ZLS_* of SYS_TABLES). Every service
// works in the caller's transaction and raises on failure.
//
// A label as a number: the level number in bits 48 and up, category c
// (1 to 48) in bit c - 1. Its text: "LEVEL" or "LEVEL:CAT1,CAT2,...".
#pragma once

#include <cstdint>

struct List;
struct Table;

constexpr int kPolicyMaxLevel = 30000;
constexpr int kPolicyMaxCategories = 48;

// The policy's id, 0 when the database has no policy of that name.
int get_policy_id(int db, const char *name);
// The label number of text in policy pid: unknown level 299, unknown
// category 351, an empty text 299.
int64_t str_to_label(int db, int pid, const char *text);

// 296 when the name is taken.
void create_policy(int db, const char *name);
// 297 unknown, 296 new name taken.
void rename_policy(int db, const char *name, const char *new_name);
// 297, 298 name taken, 863 number taken; the number is not range-checked
// here (the statements refuse one outside 0 to 30000 with 859).
void add_policy_level(int db, const char *policy, const char *level, int number);
// 297, 298 new name taken, 299 unknown level.
void rename_level(int db, const char *policy, const char *level, const char *new_level);
// 297, 302 the policy is carried by a user or a table, 299 unknown level.
void drop_policy_level(int db, const char *policy, const char *level);
// 297, 300 name taken, 306 a 49th category.
void add_policy_category(int db, const char *policy, const char *category);
// 297, 300 new name taken, 301 unknown category.
void rename_category(int db, const char *policy, const char *category, const char *new_category);
// 297, 314 the policy is carried, 301 unknown category.
void drop_policy_category(int db, const char *policy, const char *category);
// Drops a policy with its levels and categories: 297 unknown, 168 without
// the security officer's privilege, 302 a user or table carries it.
void drop_policy(int db, const char *name);

// Gives the user the label (level and category names, texts) of the
// policy: 158, 297, 299, 351. The user's open sessions take it.
void set_user_policy(int db, const char *user, const char *policy, const char *level, List *categories);
// The same with a null level or category list keeping that part of the
// user's present label of the policy (ALTER of a label).
void alter_user_label(int db, const char *user, const char *policy, const char *level, List *categories);
// Takes the user's label of the policy away: 158, 297.
void drop_user_policy(int db, const char *user, const char *policy);

// Puts the policy on a table with a hidden label column: 191 no table, 402
// a system table, 403 a temporary table, 410 another kind than heap or
// index-organised, 297, 1157 the table has a policy, 221 the column name is
// taken; the default label text must name the policy's level and
// categories. The rows are rebuilt through the installed rebuild.
void add_tab_policy(int db, const char *table, const char *column, const char *policy, int option,
                    const char *label);
// Takes the table's policy away with its label column (the rows keep
// their values without it): 191, 297, and 297 when the table does not
// carry that policy.
void del_tab_policy(int db, const char *table, const char *policy);
// Sets the option of the table's policy: 191, 297 when the table carries
// no policy (or not the one named).
void alter_tab_policy(int db, const char *table, const char *policy, int option);

// The table rebuild that adds the label column (rebld_tab_data_policy of
// the statement layer), installed by that layer; it closes the table.
typedef void (*TabPolicyRebuildFn)(Table *t, const char *column, int col_no, const char *label, int pid, int option);
void install_tab_policy_rebuild(TabPolicyRebuildFn fn);
// What a new user label tells the open sessions of the user (the session
// layer's); none until installed.
typedef void (*UserLabelFn)(int db, int user_id, uint64_t label);
void install_user_label(UserLabelFn fn);
