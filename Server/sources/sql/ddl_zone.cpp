// CREATE / ALTER / DROP ZONE. See ddl_zone.h.
#include "sql/ddl_zone.h"

#include <cstdint>

#include "catalog/sto_zone.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "sql/ddl_bracket.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace {

constexpr int kZoneSysDb = 1;
constexpr int kZoneAuditAction = 31;
constexpr int kZoneObjKind = 36;
constexpr int kZoneActCreate = 69, kZoneActAlter = 70, kZoneActDrop = 71;
constexpr uint64_t kZoneLock = 0x11ULL << 56 | kZoneSysDb;  // the system database's database lock

// Contract, the opening of the three statements in this order: 1354 outside
// the system database or for a user id above 1 (the administrator, or an
// internal session); on a node that is not the active master 245, as the
// forwarding to the master is not built; 1358 while zones are off.
void zone_opening() {
  const Thd *t = curr_thd();
  if (t->db_id != kZoneSysDb || t->user_id > 1) zp_raise(ZP_ERROR, ERR_STO_ZONE_23010);
  if (!clu_node_has_role(my_node_id, NODE_ROLE_M) || clu_node_master_out(my_node_id))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (!zone_enable) zp_raise(ZP_ERROR, ERR_STO_ZONE_23014);
}

// Inside the bracket: the audit entry, then the zone lock within
// ddl_timeout (874). The lock goes with the bracket's commit, so that the
// next zone statement sees this one's rows and table. A free zone missing
// (zones switched on after the start) is set up first.
void zone_begin(const char *name, int action) {
  ddl_audit(kZoneAuditAction, curr_thd()->db_id, 0, 0, 0, name, kZoneObjKind, action);
  if (glock(kZoneLock, LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  if (get_sto_zone(kFreeZoneNo) == nullptr) init_sto_zone();
}

int first_free_zone_no() {
  for (int n = ZONE_FIRST_USER; n < ZONE_SLOTS; n++)
    if (get_sto_zone(n) == nullptr) return n;
  zp_raise(ZP_ERROR, ERR_STO_ZONE_23004);
  return -1;
}

}  // namespace

// Contract, after the opening, inside the bracket and the zone lock: the
// first free number from 16 (1348 when none below 127); 307 for a name a
// SYS_STO_ZONES row has; the node list (1349 when empty); for each node in
// order 1347 (outside 1 to max_node_num), 1351 (no storage role), 1353
// (in a user zone, or listed twice), 1351 (not in the free zone); then the
// zone's row and its nodes taken from the free zone.
void ddl_create_sto_zone(CreateZoneStmt *stmt) {
  zone_opening();
  run_in_ddl_bracket([&] {
    zone_begin(stmt->name, kZoneActCreate);
    const int no = first_free_zone_no();
    if (stmt->name == nullptr || find_sto_zone_row(stmt->name, nullptr, nullptr))
      zp_raise(ZP_ERROR, OBJ_EXIST, stmt->name != nullptr ? stmt->name : "");
    StorageZone *z = zone_rec_new(no, stmt->name, nullptr, 0);
    z->is_local = stmt->local != 0 ? 1 : 0;
    try {
      format_sto_str_to_list(z, stmt->nodes);
      for (int i = 0; i < z->node_num; i++) {
        for (int j = 0; j < i; j++)
          if (z->nodes[j].node == z->nodes[i].node) zp_raise(ZP_ERROR, ERR_STO_ZONE_23009, z->nodes[i].node);
        sto_zone_check_new_node(z->nodes[i].node);
      }
    } catch (...) {
      zone_rec_free(z);
      throw;
    }
    do_sto_create_zone(z, stmt->comment);
  });
}

// Contract, after the opening, inside the bracket and the zone lock: an
// action above 5 is 245; else the change of the action, which raises its own
// errors (1352 for an unknown zone).
void ddl_alter_sto_zone(AlterZoneStmt *stmt) {
  zone_opening();
  run_in_ddl_bracket([&] {
    zone_begin(stmt->name, kZoneActAlter);
    switch (stmt->action) {
      case ZONE_RENAME: sto_zone_rename(stmt->name, stmt->new_name); break;
      case ZONE_ADD_NODE: sto_zone_add_node(stmt->name, stmt->node_id); break;
      case ZONE_DROP_NODE: sto_zone_drop_node(stmt->name, stmt->node_id, stmt->cascade != 0); break;
      case ZONE_ALTER_COMMENT: sto_zone_alter_comment(stmt->name, stmt->comment); break;
      case ZONE_DISABLE_NODE: sto_zone_disable_node(stmt->name, stmt->node_id, false); break;
      case ZONE_ENABLE_NODE: sto_zone_disable_node(stmt->name, stmt->node_id, true); break;
      default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
  });
}

// Contract, after the opening, inside the bracket and the zone lock: 1352
// for a name no SYS_STO_ZONES row has; 1356 for a system row; 168 for a
// number of 15 or below; 1356 while a table, database, schema or user is
// assigned to the zone; then its row goes and its nodes return to the free
// zone.
void ddl_drop_sto_zone(DropZoneStmt *stmt) {
  zone_opening();
  run_in_ddl_bracket([&] {
    zone_begin(stmt->name, kZoneActDrop);
    const char *name = stmt->name != nullptr ? stmt->name : "";
    int no = -1;
    bool is_sys = false;
    if (!find_sto_zone_row(stmt->name, &no, &is_sys)) zp_raise(ZP_ERROR, ERR_STO_ZONE_23008, name);
    if (is_sys) zp_raise(ZP_ERROR, ERR_STO_ZONE_23012, name);
    if (no < ZONE_FIRST_USER) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    if (sto_zone_in_use(no)) zp_raise(ZP_ERROR, ERR_STO_ZONE_23012, name);
    sto_zone_remove(no);
  });
}
