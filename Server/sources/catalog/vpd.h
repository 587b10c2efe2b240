// Row-level security policies: the SYS_VPD_POLICIES rows of a table (one
// registry row of kind 30 per policy in the table's schema), and the list
// of a cached table's policies that the analysis turns into a filter.
#pragma once

#include <cstdint>

struct List;
struct MemCtx;

// One policy of a table as its definition caches it: the function that
// returns the predicate text and the statements the policy applies to.
struct VpdPolicy {
  char *name;
  char *fn_schema;  // null: the current schema at the call
  char *fn_name;
  int32_t owner;    // the policy's owner (the table's), whose rights the function runs with
  bool sel, ins, upd, del;
  bool check_option;
};

// Contract: registers the policy on table or view obj_schema.obj_name of
// the current database (names in UTF-8). 280 for an unknown schema; 1177
// "object_name not exist" when the name is neither table nor view; 307 when the policy name is taken in the table's
// schema; 874 when the table's object lock is not granted within the DDL
// time-out. The statement-types text selects SELECT, INSERT, UPDATE,
// DELETE and INDEX by containing those words (case-insensitively). The
// object's cached definition goes (here and on the other nodes), so the
// next open loads the policy; the change belongs to the caller's
// transaction, which becomes a writing one (its begin registered) even when
// the call runs in a reading command.
void cata_cre_vpd_policy(const char *policy, const char *obj_schema, const char *obj_name, const char *fn_schema,
                         const char *fn_name, const char *stmt_types, bool check_option, bool enable);
// Contract: drops the named policy of the table or view in the caller's
// transaction, made a writing one as above; 280, 1177 and 874 as above,
// 438 when the table has no such policy.
void drop_vpd_policy_by_name(int db, const char *obj_schema, const char *obj_name, const char *policy);
// Drops every policy of table or view id (its rows and registry rows);
// the caller drops the object itself.
void drop_vpd_policies_of(int db, int table_id);
// The id of the table or view obj_schema.obj_name and its owner (280, 1177 as
// above), for the callers' privilege checks.
int vpd_table_of(int db, const char *obj_schema, const char *obj_name, int *owner);

// The enabled policies of table or view id, in policy-id order, as VpdPolicy
// records in mem; null when there are none.
List *load_obj_vpd_policies(MemCtx *mem, int db, int id);
