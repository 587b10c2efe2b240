// The storage zones of the catalog (see the header).
#include "catalog/sto_zone.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/transctl.h"

const char *const kFreeZoneName = "FREE_ZONE";

namespace {

constexpr int kZoneDb = 1;    // the rows belong to the system database
constexpr int kZoneUser = 1;  // ... and to its administrator
constexpr int kNodeListMax = 65535;
constexpr uint8_t kNodeZoneDisabled = 0x04;  // CluNode::zone_flags

Table *zone_table() {
  Table *t = get_sys_table(1, "SYS_STO_ZONES");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return t;
}

// ---- rollback of the zone table -------------------------------------------------

// The table as it stood before the first change of the transaction that
// changes zones now; the commit forgets it, a rollback puts it back. The
// hooks compare their argument with the pending record before they touch
// it, so a record given up as stale is never read again.
struct ZoneSnapRec {
  ZoneTabSnap snap;
  const TransCtl *owner;
  uint64_t trans_id;
};
ZoneSnapRec *pending_snap = nullptr;

void recount_node_flags();

void zone_snap_end(void *arg, bool) {
  if (arg != pending_snap) return;
  mc_free(pending_snap);
  pending_snap = nullptr;
}

void zone_snap_undo(void *arg, bool) {
  if (arg != pending_snap) return;
  zone_tab_restore(&pending_snap->snap);
  mc_free(pending_snap);
  pending_snap = nullptr;
  recount_node_flags();
  init_sto_zones_num();
}

// Before a change of the table: saves it once per transaction. A record
// left by a transaction whose end ran no hook is stale and replaced.
void zone_change_begin() {
  const TransCtl *c = curr_thd() != nullptr ? curr_thd()->curr_trans : nullptr;
  if (c == nullptr) return;
  if (pending_snap != nullptr) {
    if (pending_snap->owner == c && pending_snap->trans_id == c->trans_id) return;
    mc_free(pending_snap);
    pending_snap = nullptr;
  }
  auto *rec = static_cast<ZoneSnapRec *>(mc_alloc0(&g_mem.head, sizeof(ZoneSnapRec)));
  zone_tab_save(&rec->snap);
  rec->owner = c;
  rec->trans_id = c->trans_id;
  pending_snap = rec;
  on_trans_commit(zone_snap_end, rec);
  on_trans_abort(zone_snap_undo, rec);
}

// ---- rows ----------------------------------------------------------------------

// The cursor on zone_no's row, for update.
CScan *zone_row_cursor(int zone_no) {
  ZPVar key = cata_int_key(zone_no);
  return cscan_new(curr_mem(), kZoneDb, zone_table(), "ZONE_ID", &key, true);
}

void set_nodes(Record *r, Table *t, const StorageZone *z) {
  set_field_i4(r, t, "SRV_NUM", z->node_num);
  set_field_data(r, t, "STO_NODES", z->nodes, z->node_num * static_cast<int>(sizeof(ZoneNode)));
}

void insert_zone_row(const StorageZone *z, const char *comment) {
  Table *t = zone_table();
  SysRowRec r(t);
  set_field_i4(r.get(), t, "DB_ID", kZoneDb);
  set_field_i4(r.get(), t, "USER_ID", kZoneUser);
  set_field_i4(r.get(), t, "ZONE_ID", z->zone_no);
  set_field_str(r.get(), t, "ZONE_NAME", z->name);
  set_nodes(r.get(), t, z);
  set_field_i8(r.get(), t, "CREATE_TIME", sys_time_us);
  set_field_bool(r.get(), t, "ENABLE", z->enable ? 1 : 0);
  set_field_bool(r.get(), t, "IS_SYS", z->is_sys ? 1 : 0);
  set_field_bool(r.get(), t, "IS_LOCAL", z->is_local ? 1 : 0);
  if (comment != nullptr && comment[0] != 0) set_field_dbstr(r.get(), t, "COMMENTS", comment);
  insert_table_row(t, r.get(), 0);
}

// Rewrites the node columns of z's row.
void update_zone_nodes(const StorageZone *z) {
  Table *t = zone_table();
  CScanHold s(zone_row_cursor(z->zone_no));
  if (!s->begin() || !s->next()) return;
  SysRowRec r(t);
  set_nodes(r.get(), t, z);
  r.update(s.get());
}

// A zone record from the current row.
StorageZone *zone_of_row(CScan *s) {
  const int no = get_field_i4(s, "ZONE_ID");
  char *name = get_field_str(s, "ZONE_NAME");
  const int len = get_field_len(s, "STO_NODES");
  const int count = len > 0 ? len / static_cast<int>(sizeof(ZoneNode)) : 0;
  const auto *nodes = static_cast<const ZoneNode *>(get_field_bin(s, "STO_NODES"));
  StorageZone *z = zone_rec_new(no, name, count > 0 ? nodes : nullptr, count);
  mc_free(name);
  z->is_sys = get_field_bool(s, "IS_SYS") ? 1 : 0;
  z->is_local = get_field_bool(s, "IS_LOCAL") ? 1 : 0;
  z->enable = get_field_bool(s, "ENABLE") ? 1 : 0;
  return z;
}

// ---- node lists ----------------------------------------------------------------

int node_pos(const StorageZone *z, int node) {
  for (int i = 0; i < z->node_num; i++)
    if (z->nodes[i].node == node) return i;
  return -1;
}

bool is_storage_node(int node) {
  for (int i = 0; i < stosrv_num; i++)
    if (stosrvs[i] == node) return true;
  return false;
}

// A copy of z with node appended (enabled) or taken out.
StorageZone *with_node(const StorageZone *z, int node) {
  StorageZone *c = zone_rec_new(z->zone_no, z->name, nullptr, z->node_num + 1);
  if (z->node_num > 0) std::memcpy(c->nodes, z->nodes, sizeof(ZoneNode) * static_cast<size_t>(z->node_num));
  c->nodes[z->node_num].node = static_cast<uint16_t>(node);
  c->cursor = z->cursor;
  c->is_sys = z->is_sys;
  c->is_local = z->is_local;
  c->enable = z->enable;
  return c;
}

StorageZone *without_node(const StorageZone *z, int node) {
  StorageZone *c = zone_rec_copy(z);
  int n = 0;
  for (int i = 0; i < z->node_num; i++)
    if (z->nodes[i].node != node) c->nodes[n++] = z->nodes[i];
  c->node_num = n;
  c->cursor = 0;
  return c;
}

// The free zone must keep a node while it is a zone of its own for the
// placement (zone_level 2): taking count nodes out of it may not empty it.
void check_free_zone_keeps(const StorageZone *free_zone, int count) {
  if (zone_level != 1 && free_zone->node_num - count <= 0) zp_raise(ZP_ERROR, ERR_STO_ZONE_23005);
}

StorageZone *free_zone_or_raise() {
  StorageZone *f = get_sto_zone(kFreeZoneNo);
  if (f == nullptr) zp_raise(ZP_ERROR, ERR_STO_ZONE_23008, kFreeZoneName);
  return f;
}

StorageZone *zone_or_raise(const char *name) {
  StorageZone *z = get_sto_zone(name);
  if (z == nullptr) zp_raise(ZP_ERROR, ERR_STO_ZONE_23008, name != nullptr ? name : "");
  return z;
}

// Node lists of the system zones are the system's: only user zones take
// or give nodes, and only they are renamed.
void need_user_zone(const StorageZone *z) {
  if (z->zone_no < ZONE_FIRST_USER || z->is_sys) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// The 0x04 zone flag of every node record from the disabled bytes of the
// zone lists.
void recount_node_flags() {
  for (int i = 0; i < clu_node_num && clu_nodes != nullptr; i++) clu_nodes[i].zone_flags &= ~kNodeZoneDisabled;
  for (int zn = 0; zn < ZONE_SLOTS; zn++) {
    const StorageZone *z = get_sto_zone(zn);
    if (z == nullptr) continue;
    for (int i = 0; i < z->node_num; i++) {
      CluNode *n = clu_node(z->nodes[i].node);
      if (n != nullptr && z->nodes[i].disabled) n->zone_flags |= kNodeZoneDisabled;
    }
  }
}

// Parses one item: the digits between the non-digits around them.
int parse_node_item(const char *b, const char *e) {
  while (b < e && (*b < '0' || *b > '9')) b++;
  while (e > b && (e[-1] < '0' || e[-1] > '9')) e--;
  if (b == e) return -1;
  long v = 0;
  for (const char *p = b; p < e; p++) {
    if (*p < '0' || *p > '9') return kNodeListMax;
    v = v * 10 + (*p - '0');
    if (v > kNodeListMax) return kNodeListMax;
  }
  return static_cast<int>(v);
}

}  // namespace

void init_sto_zones_num() {
  int n = zone_level != 1 ? 1 : 0;
  for (int i = 1; i < ZONE_SLOTS; i++)
    if (get_sto_zone(i) != nullptr) n++;
  sto_zones_num = n;
}

// Contract: the table is emptied and filled from the rows; with zone_enable
// on, a missing free zone gets its row (every storage node that no user zone
// holds), and the zone count and the nodes' disabled flags follow the table.
void init_sto_zone() {
  zone_change_begin();
  zone_tab_clear();
  {
    CScanHold s(cscan_new(curr_mem(), kZoneDb, zone_table(), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) {
        StorageZone *z = zone_of_row(s.get());
        if (z->zone_no < 0 || z->zone_no >= ZONE_SLOTS || get_sto_zone(z->zone_no) != nullptr) {
          zone_rec_free(z);
          continue;
        }
        zone_tab_put(z->zone_no, z);
      }
  }
  if (!zone_enable) return;
  if (get_sto_zone(kFreeZoneNo) == nullptr) {
    std::vector<ZoneNode> nodes;
    for (int i = 0; i < stosrv_num; i++)
      if (!check_zone_node(stosrvs[i])) nodes.push_back(ZoneNode{stosrvs[i], 0, 0});
    StorageZone *f = zone_rec_new(kFreeZoneNo, kFreeZoneName, nodes.data(), static_cast<int>(nodes.size()));
    f->is_sys = 1;
    try {
      insert_zone_row(f, nullptr);
    } catch (...) {
      zone_rec_free(f);
      throw;
    }
    zone_tab_put(kFreeZoneNo, f);
  }
  recount_node_flags();
  init_sto_zones_num();
}

void format_sto_str_to_list(StorageZone *z, const char *text) {
  std::vector<ZoneNode> nodes;
  if (text != nullptr) {
    const char *p = text;
    for (;;) {
      const char *e = std::strchr(p, ',');
      const char *end = e != nullptr ? e : p + std::strlen(p);
      const int v = parse_node_item(p, end);
      if (v >= 0) nodes.push_back(ZoneNode{static_cast<uint16_t>(v), 0, 0});
      if (e == nullptr) break;
      p = e + 1;
    }
  }
  if (nodes.empty() && z->zone_no >= ZONE_FIRST_USER) zp_raise(ZP_ERROR, ERR_STO_ZONE_23005);
  mc_free(z->nodes);
  z->nodes = nullptr;
  z->node_num = 0;
  if (nodes.empty()) return;
  z->nodes = static_cast<ZoneNode *>(mc_alloc0(&g_mem.head, sizeof(ZoneNode) * nodes.size()));
  std::memcpy(z->nodes, nodes.data(), sizeof(ZoneNode) * nodes.size());
  z->node_num = static_cast<int>(nodes.size());
}

bool check_zone_node(const StorageZone *z, int node) { return z != nullptr && node_pos(z, node) >= 0; }

bool check_zone_node(int node) {
  for (int i = ZONE_FIRST_USER; i < ZONE_SLOTS; i++)
    if (check_zone_node(get_sto_zone(i), node)) return true;
  return false;
}

void sto_zone_check_new_node(int node) {
  if (node < 1 || node > max_node_num) zp_raise(ZP_ERROR, ERR_STO_ZONE_23003, 1, max_node_num);
  if (!is_storage_node(node)) zp_raise(ZP_ERROR, ERR_STO_ZONE_23007, node);
  if (check_zone_node(node)) zp_raise(ZP_ERROR, ERR_STO_ZONE_23009, node);
  if (!check_zone_node(get_sto_zone(kFreeZoneNo), node)) zp_raise(ZP_ERROR, ERR_STO_ZONE_23007, node);
}

// Contract: 1349 for no node; 1351 for a node the free zone does not hold;
// 1349 when the free zone would be left empty at zone level 2. Then the row,
// the free zone's nodes and the slot. z is freed when this raises.
void do_sto_create_zone(StorageZone *z, const char *comment) {
  try {
    if (z->node_num <= 0) zp_raise(ZP_ERROR, ERR_STO_ZONE_23005);
    StorageZone *f = free_zone_or_raise();
    for (int i = 0; i < z->node_num; i++)
      if (!check_zone_node(f, z->nodes[i].node)) zp_raise(ZP_ERROR, ERR_STO_ZONE_23007, z->nodes[i].node);
    check_free_zone_keeps(f, z->node_num);
    zone_change_begin();
    insert_zone_row(z, comment);
    update_free_zone(z, 0);
  } catch (...) {
    zone_rec_free(z);
    throw;
  }
  zone_tab_put(z->zone_no, z);
  init_sto_zones_num();
}

void update_free_zone(const StorageZone *z, int dir) {
  StorageZone *f = free_zone_or_raise();
  zone_change_begin();
  StorageZone *nf = zone_rec_copy(f);
  for (int i = 0; i < z->node_num; i++) {
    const int node = z->nodes[i].node;
    StorageZone *next = nullptr;
    if (dir == 1 && node_pos(nf, node) < 0)
      next = with_node(nf, node);
    else if (dir != 1 && node_pos(nf, node) >= 0)
      next = without_node(nf, node);
    if (next != nullptr) {
      zone_rec_free(nf);
      nf = next;
    }
  }
  try {
    update_zone_nodes(nf);
  } catch (...) {
    zone_rec_free(nf);
    throw;
  }
  zone_tab_put(kFreeZoneNo, nf);
  recount_node_flags();
}

void sto_zone_remove(int zone_no) {
  zone_change_begin();
  {
    CScanHold s(zone_row_cursor(zone_no));
    if (s->begin())
      while (s->next()) s->remove();
  }
  if (StorageZone *z = get_sto_zone(zone_no)) {
    update_free_zone(z, 1);
    zone_tab_put(zone_no, nullptr);
  }
  init_sto_zones_num();
}

bool find_sto_zone_row(const char *name, int *zone_no, bool *is_sys) {
  if (name == nullptr) return false;
  CScanHold s(cscan_new(curr_mem(), kZoneDb, zone_table(), nullptr, nullptr, false));
  if (!s->begin()) return false;
  while (s->next()) {
    char *row_name = get_field_str(s.get(), "ZONE_NAME");
    const bool same = row_name != nullptr && cata_name_eq(row_name, name);
    mc_free(row_name);
    if (!same) continue;
    if (zone_no != nullptr) *zone_no = get_field_i4(s.get(), "ZONE_ID");
    if (is_sys != nullptr) *is_sys = get_field_bool(s.get(), "IS_SYS");
    return true;
  }
  return false;
}

// Contract: the STO_ZONE columns of SYS_TABLES, SYS_DATABASES, SYS_SCHEMAS
// and SYS_USERS, over every database.
bool sto_zone_in_use(int zone_no) {
  for (int pos : {SYSTAB_TABLES, SYSTAB_DATABASES, SYSTAB_SCHEMAS, SYSTAB_USERS}) {
    ZPVar key = cata_int_key(zone_no);
    CScanHold s(cscan_new(curr_mem(), -1, cata_sys_table(pos), "STO_ZONE", &key, false));
    if (s->begin() && s->next()) return true;
  }
  return false;
}

// Contract: 1352 unknown; 168 for a system zone; 307 when another zone has
// the new name.
void sto_zone_rename(const char *name, const char *new_name) {
  StorageZone *z = zone_or_raise(name);
  need_user_zone(z);
  if (new_name == nullptr || new_name[0] == 0) zp_raise(ZP_ERROR, ERR_STO_ZONE_23008, "");
  StorageZone *other = get_sto_zone(new_name);
  if (other != nullptr && other != z) zp_raise(ZP_ERROR, OBJ_EXIST, new_name);
  zone_change_begin();
  Table *t = zone_table();
  {
    CScanHold s(zone_row_cursor(z->zone_no));
    if (s->begin() && s->next()) {
      SysRowRec r(t);
      set_field_str(r.get(), t, "ZONE_NAME", new_name);
      r.update(s.get());
    }
  }
  StorageZone *c = zone_rec_copy(z);
  mc_free(const_cast<char *>(c->name));
  c->name = mc_strdup(&g_mem.head, new_name);
  zone_tab_put(z->zone_no, c);
}

// Stores the zone's new record c (its rows and the free zone's: the node
// leaves the free zone when to_free is 0 and returns to it when 1) and
// publishes it in place of z; c is freed when a row change fails.
static void put_zone_with_node_move(StorageZone *z, StorageZone *c, int node, int to_free) {
  try {
    update_zone_nodes(c);
    const ZoneNode moved{static_cast<uint16_t>(node), 0, 0};
    StorageZone one{};
    one.node_num = 1;
    one.nodes = const_cast<ZoneNode *>(&moved);
    update_free_zone(&one, to_free);
  } catch (...) {
    zone_rec_free(c);
    throw;
  }
  zone_tab_put(z->zone_no, c);
  recount_node_flags();
}

// Contract: 1352 unknown; 168 for a system zone; the new node's checks
// (sto_zone_check_new_node); 1349 when the free zone would be left empty at
// zone level 2.
void sto_zone_add_node(const char *name, int node) {
  StorageZone *z = zone_or_raise(name);
  need_user_zone(z);
  sto_zone_check_new_node(node);
  check_free_zone_keeps(free_zone_or_raise(), 1);
  zone_change_begin();
  StorageZone *c = with_node(z, node);
  put_zone_with_node_move(z, c, node, 0);
}

// Contract: 1352 unknown; 168 for a system zone; 1357 for a node the zone
// does not hold; 1349 for its last node; 1360 while the node is enabled in
// the zone (it is disabled first, so that no new store goes there). The
// node goes back to the free zone, enabled.
void sto_zone_drop_node(const char *name, int node, bool) {
  StorageZone *z = zone_or_raise(name);
  need_user_zone(z);
  const int pos = node_pos(z, node);
  if (pos < 0) zp_raise(ZP_ERROR, ERR_STO_ZONE_23013, z->name, node);
  if (z->node_num <= 1) zp_raise(ZP_ERROR, ERR_STO_ZONE_23005);
  if (!z->nodes[pos].disabled) zp_raise(ZP_ERROR, ERR_STO_ZONE_23016, node);
  zone_change_begin();
  StorageZone *c = without_node(z, node);
  put_zone_with_node_move(z, c, node, 1);
}

// Contract: 1352 unknown; COMMENTS rewritten, an empty comment as NULL.
void sto_zone_alter_comment(const char *name, const char *comment) {
  StorageZone *z = zone_or_raise(name);
  Table *t = zone_table();
  CScanHold s(zone_row_cursor(z->zone_no));
  if (!s->begin() || !s->next()) return;
  SysRowRec r(t);
  set_field_dbstr(r.get(), t, "COMMENTS", comment != nullptr && comment[0] != 0 ? comment : nullptr);
  r.update(s.get());
}

// Contract: 1352 unknown; 1357 for a node the zone does not hold; 1349 when
// disabling would leave the zone no enabled node. Sets the node's disabled
// byte in the zone and its 0x04 zone flag.
void sto_zone_disable_node(const char *name, int node, bool enable) {
  StorageZone *z = zone_or_raise(name);
  const int pos = node_pos(z, node);
  if (pos < 0) zp_raise(ZP_ERROR, ERR_STO_ZONE_23013, z->name, node);
  if (!enable && !z->nodes[pos].disabled) {
    int usable = 0;
    for (int i = 0; i < z->node_num; i++)
      if (!z->nodes[i].disabled) usable++;
    if (usable <= 1) zp_raise(ZP_ERROR, ERR_STO_ZONE_23005);
  }
  zone_change_begin();
  StorageZone *c = zone_rec_copy(z);
  c->nodes[pos].disabled = enable ? 0 : 1;
  try {
    update_zone_nodes(c);
  } catch (...) {
    zone_rec_free(c);
    throw;
  }
  zone_tab_put(z->zone_no, c);
  recount_node_flags();
}
