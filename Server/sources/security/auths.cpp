// Built-in users and roles of a database, role memberships and grants with
// their caches, and the privilege checks over them.
//
// The rows of SYS_ROLE_MEMBERS and SYS_ACLS are the truth. The checks read
// an immutable snapshot of a database's committed rows (AuthSnap), shared by
// every thread and replaced, never changed: a transaction that changes the
// rows drops the snapshot at its commit (security/auth_txn.h) and the next
// check builds a new one. Inside the changing transaction the checks build
// a private snapshot from the rows, so they see its own changes.
#include "security/auths.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <pthread.h>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/sysdb.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "security/auth_txn.h"
#include "security/users.h"
#include "storage/record.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace auths_impl {

constexpr int kKindSlots = 64;  // object kinds 0 to 63 have a slot of database-wide bits
constexpr int kColumnsPerObject = 1024;

// A read-only map of non-zero 64-bit keys to bits: open addressing over a
// power-of-two table, probed linearly from a multiplicative hash. Built
// once per snapshot, read by every check.
struct FlatBits {
  struct Slot {
    uint64_t key;  // 0: empty
    uint64_t bits;
  };
  std::vector<Slot> slots;
  int shift = 64;

  void build(const std::unordered_map<uint64_t, uint64_t> &from) {
    size_t cap = 8;
    while (cap < from.size() * 2) cap *= 2;
    slots.assign(cap, Slot{0, 0});
    shift = 64 - __builtin_ctzll(cap);
    for (auto &kv : from) {
      size_t i = slot_of(kv.first);
      while (slots[i].key != 0) i = (i + 1) & (cap - 1);
      slots[i] = {kv.first, kv.second};
    }
  }
  size_t slot_of(uint64_t key) const { return (size_t)((key * 0x9E3779B97F4A7C15ull) >> shift); }
  uint64_t get(uint64_t key) const {
    if (slots.empty()) return 0;
    const size_t mask = slots.size() - 1;
    for (size_t i = slot_of(key);; i = (i + 1) & mask) {
      if (slots[i].key == key) return slots[i].bits;
      if (slots[i].key == 0) return 0;
    }
  }
};

// What one user holds through itself, its roles and PUBLIC.
struct Principal {
  std::vector<int> ids;                         // the user, every role it holds, PUBLIC
  std::array<uint64_t, kKindSlots> any{};       // bits granted at object 0, by kind (slot 0: kind 0)
  // Bits granted on objects (object, kind) to its ids but PUBLIC, merged:
  // one look-up answers for the user and all its roles. PUBLIC's own are
  // in the snapshot's public_only entry.
  FlatBits on;
};

inline uint64_t obj_key(int obj, int kind) { return (uint64_t)(uint32_t)obj << 32 | (uint32_t)kind; }

struct AuthSnap {
  std::vector<std::pair<int, int>> members;                    // (user, role), as stored
  std::unordered_map<int, Principal> principals;               // users that are members or grantees
  Principal public_only;                                       // anyone else
  std::unordered_map<int, std::vector<int>> schema_grantees;   // schema id -> grantees of -schema rows
};

typedef std::shared_ptr<const AuthSnap> SnapPtr;

pthread_mutex_t snap_mu = PTHREAD_MUTEX_INITIALIZER;
std::map<int, SnapPtr> snaps;
// Each database's generation: bumped whenever its snapshot is dropped, so
// that a snapshot built from rows read before a commit is not kept.
std::map<int, uint64_t> snap_gen;
std::atomic<uint64_t> any_gen{1};

// The thread's snapshot: the plain line read by every check, and the
// reference that keeps its snapshot alive, touched only on a change.
struct SnapCacheLine {
  int db;
  uint64_t gen;
  const AuthSnap *snap;
};
thread_local SnapCacheLine tl_snap;
thread_local SnapPtr tl_snap_ref;

// The thread's last answer of principal_of, for its snapshot.
struct WhoCacheLine {
  const AuthSnap *snap = nullptr;
  int user = 0;
  const void *who_p = nullptr;
  int who_self = 0;
};
thread_local WhoCacheLine tl_who;

// ---- transactions that changed rows ---------------------------------------------
// A transaction's commit hooks run before other transactions see its rows
// (it leaves the active set after them), and its client's acknowledgement
// comes after that. So a committed change stays "in flight" from its commit
// hook until its transaction is seen inactive: meanwhile no snapshot built
// from rows is shared (the rows may still be the old ones) and the caches
// are dropped once more when it lands (settle_commits), so a check after
// the acknowledgement always reads the committed state.
struct TxnMark {
  uint64_t trans_id;
  std::set<int> dbs;
};
pthread_mutex_t txn_mu = PTHREAD_MUTEX_INITIALIZER;
std::map<TransCtl *, TxnMark> txn_marks;
std::vector<TxnMark> txn_landing;  // committed, maybe not yet seen by others
// Marks and committed changes in flight: the hot path is off while any.
std::atomic<int> txn_mark_count{0};
// Committed changes in flight: snapshots built meanwhile are not shared.
std::atomic<int> txn_landing_count{0};

void count_marks() {
  txn_mark_count.store((int)(txn_marks.size() + txn_landing.size()));
  txn_landing_count.store((int)txn_landing.size());
}

void drop_caches(const std::set<int> &dbs) {
  for (int db : dbs) {
    users_cache_stale(db);
    auths_cache_stale(db);
    audits_cache_stale(db);
  }
}

void txn_end(void *arg, bool ok) {
  std::set<int> dbs;
  {
    MutexGuard g(&txn_mu);
    auto it = txn_marks.find(static_cast<TransCtl *>(arg));
    if (it == txn_marks.end()) return;
    dbs = it->second.dbs;
    if (ok) txn_landing.push_back(it->second);
    txn_marks.erase(it);
    count_marks();
  }
  if (ok) drop_caches(dbs);
}

// Contract: every committed change whose transaction other transactions no
// longer see active leaves the flight, and the caches of its databases are
// dropped again (what was loaded meanwhile may hold the old rows).
void settle_commits() {
  if (txn_landing_count.load(std::memory_order_acquire) == 0) return;
  std::set<int> dbs;
  {
    MutexGuard g(&txn_mu);
    for (auto it = txn_landing.begin(); it != txn_landing.end();) {
      if (tx_model->is_active_trans_g(it->trans_id)) {
        ++it;
        continue;
      }
      dbs.insert(it->dbs.begin(), it->dbs.end());
      it = txn_landing.erase(it);
    }
    count_marks();
  }
  drop_caches(dbs);
}

// ---- rows ------------------------------------------------------------------------
Record *new_row(Table *t) { return make_record(curr_mem(), t->field_num); }

void insert_member_row(int db, int user, int role) {
  Table *t = cata_sys_table(SYSTAB_ROLE_MEMBERS);
  Record *r = new_row(t);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "USER_ID", user);
  set_field_i4(r, t, "ROLE_ID", role);
  insert_table_row(t, r, 0);
}

void insert_acl_row(int db, int grantor, int grantee, int obj_id, int obj_type, uint64_t authority, uint64_t regrant,
                    int org_grantor, bool is_sys) {
  Table *t = cata_sys_table(SYSTAB_ACLS);
  Record *r = new_row(t);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "GRANTOR_ID", grantor);
  set_field_i4(r, t, "GRANTEE_ID", grantee);
  set_field_i4(r, t, "OBJECT_ID", obj_id);
  set_field_i4(r, t, "OBJECT_TYPE", obj_type);
  set_field_i8(r, t, "AUTHORITY", (long long)authority);
  set_field_i8(r, t, "REGRANT", (long long)regrant);
  set_field_i4(r, t, "ORG_GRANTOR_ID", org_grantor);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  insert_table_row(t, r, 0);
}

// Raises the database's MAX_USER_ID to at least floor.
void raise_max_user_id(int db, int floor) {
  Table *t = cata_sys_table(SYSTAB_DATABASES);
  CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (get_field_i4(s.get(), "MAX_USER_ID") >= floor) return;
  Record *r = new_row(t);
  set_field_i4(r, t, "MAX_USER_ID", floor);
  s->update(r);
}

// Deletes every row of the table of position pos in the database.
void delete_db_rows(int pos, int db) {
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(pos), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) s->remove();
}

// One SYS_ACLS row as the services read it.
struct AclRow {
  int grantor, grantee, obj, kind, org;
  uint64_t auth, regrant;
};

AclRow acl_of(CScan *s) {
  return {get_field_i4(s, "GRANTOR_ID"),        get_field_i4(s, "GRANTEE_ID"),
          get_field_i4(s, "OBJECT_ID"),         get_field_i4(s, "OBJECT_TYPE"),
          get_field_i4(s, "ORG_GRANTOR_ID"),    (uint64_t)get_field_i8(s, "AUTHORITY"),
          (uint64_t)get_field_i8(s, "REGRANT")};
}

// Builds a snapshot from the rows the calling transaction sees.
SnapPtr snap_from_rows(int db) {
  auto a = std::make_shared<AuthSnap>();
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_ROLE_MEMBERS), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) a->members.emplace_back(get_field_i4(s.get(), "USER_ID"), get_field_i4(s.get(), "ROLE_ID"));
  }
  std::vector<AclRow> rows;
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_ACLS), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) rows.push_back(acl_of(s.get()));
  }
  // Roles held directly, and the database-wide bits of each grantee.
  std::unordered_map<int, std::vector<int>> direct;
  for (auto &m : a->members) direct[m.first].push_back(m.second);
  std::unordered_map<int, std::array<uint64_t, kKindSlots>> wide;
  std::unordered_map<int, std::vector<std::pair<uint64_t, uint64_t>>> by_grantee;  // object grants
  std::set<int> ids;
  for (auto &m : a->members) ids.insert(m.first);
  for (const AclRow &r : rows) {
    ids.insert(r.grantee);
    if (r.obj == 0) {
      if (r.kind >= 0 && r.kind < kKindSlots) wide[r.grantee][r.kind] |= r.auth;
    } else {
      by_grantee[r.grantee].emplace_back(obj_key(r.obj, r.kind), r.auth);
      // Negative ids are schemas (IN SCHEMA grants); INT32_MIN names none.
      if (r.obj < 0 && r.obj != INT32_MIN) a->schema_grantees[-r.obj].push_back(r.grantee);
    }
  }
  auto fill = [&](Principal &p, int user) {
    std::unordered_map<uint64_t, uint64_t> on;
    p.ids = {user};
    if (user != ROLE_ID_PUBLIC) p.ids.push_back(ROLE_ID_PUBLIC);
    for (size_t i = 0; i < p.ids.size(); i++) {
      auto d = direct.find(p.ids[i]);
      if (d == direct.end()) continue;
      for (int role : d->second)
        if (std::find(p.ids.begin(), p.ids.end(), role) == p.ids.end()) p.ids.push_back(role);
    }
    for (int id : p.ids) {
      auto w = wide.find(id);
      if (w != wide.end())
        for (int k = 0; k < kKindSlots; k++) p.any[k] |= w->second[k];
      if (id == ROLE_ID_PUBLIC && user != ROLE_ID_PUBLIC) continue;
      auto g = by_grantee.find(id);
      if (g != by_grantee.end())
        for (auto &kv : g->second) on[kv.first] |= kv.second;
    }
    p.on.build(on);
  };
  for (int id : ids) fill(a->principals[id], id);
  fill(a->public_only, ROLE_ID_PUBLIC);
  return a;
}

uint64_t current_gen(int db) {
  auto it = snap_gen.find(db);
  return it == snap_gen.end() ? 0 : it->second;
}

// A snapshot in use: owned when it is private or new; else the thread's
// cached one, which the thread keeps alive until its next look-up, so the
// hot path takes no reference count.
struct SnapRef {
  SnapPtr owned;
  const AuthSnap *p = nullptr;
  const AuthSnap *operator->() const { return p; }
  const AuthSnap &operator*() const { return *p; }
};

// The hot path: the thread's snapshot of db when it is current and no
// transaction anywhere has changed grants; else null (see snap_for).
inline const AuthSnap *snap_cached(int db) {
  if (txn_mark_count.load(std::memory_order_relaxed) > 0) return nullptr;
  if (tl_snap.snap != nullptr && tl_snap.db == db && tl_snap.gen == any_gen.load(std::memory_order_acquire))
    return tl_snap.snap;
  return nullptr;
}

// The snapshot the calling thread's checks use for db: its own rows when its
// transaction changed them, else the shared one (built on a miss; shared
// only when no committed change is in flight).
SnapRef snap_for(int db) {
  SnapRef r;
  if (txn_mark_count.load(std::memory_order_relaxed) > 0 && auth_changed_here(db)) {
    r.owned = snap_from_rows(db);
    r.p = r.owned.get();
    return r;
  }
  uint64_t g = any_gen.load(std::memory_order_acquire);
  if (tl_snap.snap && tl_snap.db == db && tl_snap.gen == g) {
    r.p = tl_snap.snap;
    return r;
  }
  uint64_t db_gen;
  bool share;
  {
    MutexGuard lock(&snap_mu);
    auto it = snaps.find(db);
    if (it != snaps.end()) {
      tl_snap_ref = it->second;
      tl_snap = {db, g, it->second.get()};
      tl_who = {};
      r.p = it->second.get();
      return r;
    }
    // Read before the rows: a commit after this point changes the
    // generation (txn_end), one before it is still in flight.
    share = txn_landing_count.load(std::memory_order_acquire) == 0;
    db_gen = current_gen(db);
  }
  r.owned = snap_from_rows(db);
  r.p = r.owned.get();
  MutexGuard lock(&snap_mu);
  if (share && current_gen(db) == db_gen) snaps[db] = r.owned;
  return r;
}

// The snapshot the services read: always the rows of the calling
// transaction.
SnapPtr rows_snap(int db) { return snap_from_rows(db); }

void drop_snap(int db) {
  MutexGuard lock(&snap_mu);
  snaps.erase(db);
  snap_gen[db]++;
  any_gen.fetch_add(1, std::memory_order_acq_rel);
}

// A user as the checks see it: its principal entry, or for a user without
// grants or memberships PUBLIC's entry and the user's own id.
struct Who {
  const Principal *p;
  int self;
};


Who principal_of(const AuthSnap &a, int user) {
  if (tl_who.snap == &a && tl_who.user == user) return {static_cast<const Principal *>(tl_who.who_p), tl_who.who_self};
  auto it = a.principals.find(user);
  Who w = it != a.principals.end() ? Who{&it->second, user} : Who{&a.public_only, user};
  // Only the shared snapshots live long enough to be remembered.
  if (tl_snap.snap == &a) tl_who = {&a, user, w.p, w.self};
  return w;
}

bool holds_id(const Principal &p, int id) { return std::find(p.ids.begin(), p.ids.end(), id) != p.ids.end(); }
bool holds_id(const Who &w, int id) { return id == w.self || holds_id(*w.p, id); }

inline uint64_t bits_on(const Principal &p, uint64_t key) { return p.on.get(key); }

// The bits granted on (obj, kind) to w's ids; with need, stops as soon as
// one of need's bits is found.
uint64_t on_object(const AuthSnap &a, const Who &w, int obj, int kind, uint64_t need = 0) {
  const uint64_t key = obj_key(obj, kind);
  uint64_t bits = bits_on(*w.p, key);
  if ((bits & need) != 0 || w.p == &a.public_only) return bits;
  return bits | bits_on(a.public_only, key);
}

// Database-wide bits of a kind, with those of kind 0 (every kind).
uint64_t db_wide(const Who &w, int kind) {
  uint64_t bits = w.p->any[0];
  if (kind > 0 && kind < kKindSlots) bits |= w.p->any[kind];
  return bits;
}

int schema_owner(int db, int schema_id) {
  if (!auth_changed_here(db)) {
    int owner = cache_get_schema_owner(db, schema_id);
    if (owner > 0) return owner;
  }
  int owner = 0;
  load_schema(db, nullptr, schema_id, nullptr, &owner);
  return owner;
}

// ---- the action table --------------------------------------------------------------
// How an action's bit is found.
enum class Need : uint8_t {
  Object,   // the bit on the object, or the ANY bit of the kind at object 0 or -schema
  Create,   // action 10
  Grant,    // the owner, or all of the administrator mask
  System,   // the bit at object 0
  Admin,    // all of the administrator mask at object 0
};

struct ActionRule {
  int first, last;  // action codes
  uint64_t bit;     // on the object (or the system bit)
  uint64_t any_bit; // of the kind, at object 0 or -schema
  Need need;
};

constexpr ActionRule kActionRules[] = {
    {0, 0, AUTH_SELECT, AUTH_SELECT, Need::Object},
    {1, 1, AUTH_INSERT, AUTH_INSERT, Need::Object},
    {2, 2, AUTH_UPDATE, AUTH_UPDATE, Need::Object},
    {3, 3, AUTH_DELETE, AUTH_DELETE, Need::Object},
    {4, 4, 32, 32, Need::Object},          // EXECUTE
    {5, 5, 16, 16, Need::Object},          // REFERENCES
    {10, 10, 128, 256, Need::Create},      // CREATE, CREATE ANY
    {11, 13, 64, 64, Need::Object},        // INDEX
    {23, 25, 512, 512, Need::Object},      // TRIGGER
    {26, 26, 128, 512, Need::Object},      // ALTER, ALTER ANY
    {32, 32, 256, 1024, Need::Object},     // DROP, DROP ANY
    {38, 38, AUTH_DB_ADMIN, 0, Need::Grant},
    {41, 41, 2048, 0, Need::System},       // backup and export
    {42, 42, 4096, 0, Need::System},       // restore
    {43, 43, AUTH_DB_ADMIN, 0, Need::Admin},
    {45, 46, AUTH_DB_ADMIN, 0, Need::Admin},
    {47, 47, 0x40000000ull, 0, Need::System},
    {50, 50, 0x10000000ull, 0, Need::System},
    {56, 56, AUTH_DB_ADMIN, 0, Need::Admin},  // debug another session's PL runs
};

constexpr int kActions = 64;
struct RuleIndex {
  int8_t slot[kActions];
  constexpr RuleIndex() : slot() {
    for (int a = 0; a < kActions; a++) slot[a] = -1;
    for (int i = 0; i < (int)(sizeof kActionRules / sizeof kActionRules[0]); i++)
      for (int a = kActionRules[i].first; a <= kActionRules[i].last; a++) slot[a] = (int8_t)i;
  }
};
constexpr RuleIndex kRuleIndex;

const ActionRule *rule_of(int action) {
  if (action < 0 || action >= kActions || kRuleIndex.slot[action] < 0) return nullptr;
  return &kActionRules[kRuleIndex.slot[action]];
}

// Resolves a user or role by name in the rows of the calling transaction.
int principal_row(int db, const char *name, bool *is_role) {
  if (is_role) *is_role = false;
  if (name == nullptr || *name == 0) return 0;
  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "USER_NAME", &key, false));
  if (!s->begin() || !s->next()) return 0;
  if (is_role) *is_role = get_field_bool(s.get(), "IS_ROLE");
  return get_field_i4(s.get(), "USER_ID");
}

// The role of that name (159 when none).
int role_row(int db, const char *name) {
  bool role = false;
  int id = principal_row(db, name, &role);
  if (id == 0 || !role) zp_raise(ZP_ERROR, ERR_ROLE_NO_EXIST, name ? name : "");
  return id;
}

// The user or role of that name (158 when none).
int grantee_row(int db, const char *name) {
  int id = principal_row(db, name, nullptr);
  if (id == 0) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, name ? name : "");
  return id;
}

// Whether who holds role through memberships, as a snapshot has them.
bool reaches(const AuthSnap &a, int who, int role) {
  std::vector<int> todo{who};
  std::set<int> seen{who};
  while (!todo.empty()) {
    int u = todo.back();
    todo.pop_back();
    for (auto &m : a.members) {
      if (m.first != u) continue;
      if (m.second == role) return true;
      if (seen.insert(m.second).second) todo.push_back(m.second);
    }
  }
  return false;
}

bool is_admin(const AuthSnap &a, int user) {
  if (user == -1) return true;
  return (principal_of(a, user).p->any[0] & AUTH_DB_ADMIN) == AUTH_DB_ADMIN;
}

const char *list_name(List *c) { return static_cast<const char *>(lfirst(c)); }

// The rows of grantee on the object, for update.
template <class F>
void each_grantee_row(int db, int grantee, int obj, int kind, F fn) {
  Table *t = cata_sys_table(SYSTAB_ACLS);
  ZPVar key = cata_int_key(grantee);
  CScanHold s(cscan_new(curr_mem(), db, t, "GRANTEE_ID", &key, true));
  if (!s->begin()) return;
  while (s->next()) {
    AclRow r = acl_of(s.get());
    if (r.obj != obj || r.kind != kind) continue;
    fn(s.get(), t, r);
  }
}

// Removes mask from the grantee's rows on the object that the revoker may
// take back (all of them for the system, an administrator, the owner;
// otherwise those it granted); with cascade, the bits the grantee then no
// longer may pass on leave the grants it made from them, down the chain.
void revoke_bits(int db, int revoker, bool revoke_all, int grantee, int obj, int kind, uint64_t mask, bool cascade,
                 std::set<int> &visited) {
  if (!visited.insert(grantee).second) return;
  std::map<int, uint64_t> removed;  // first grantor -> bits taken away
  each_grantee_row(db, grantee, obj, kind, [&](CScan *s, Table *t, const AclRow &r) {
    if (!revoke_all && r.grantor != revoker) return;
    uint64_t take = r.auth & mask;
    if (take == 0) return;
    removed[r.org] |= take;
    uint64_t auth = r.auth & ~mask;
    if (auth == 0) {
      s->remove();
      return;
    }
    Record *rec = new_row(t);
    set_field_i8(rec, t, "AUTHORITY", (long long)auth);
    set_field_i8(rec, t, "REGRANT", (long long)(r.regrant & auth));
    s->update(rec);
  });
  if (!cascade || removed.empty()) return;
  // What the grantee still may pass on, by first grantor.
  std::map<int, uint64_t> left;
  each_grantee_row(db, grantee, obj, kind, [&](CScan *, Table *, const AclRow &r) { left[r.org] |= r.regrant; });
  std::vector<std::pair<int, uint64_t>> next;  // (grantee of a grant made, bits to take)
  Table *t = cata_sys_table(SYSTAB_ACLS);
  CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, false));
  if (s->begin())
    while (s->next()) {
      AclRow r = acl_of(s.get());
      if (r.grantor != grantee || r.obj != obj || r.kind != kind) continue;
      auto it = removed.find(r.org);
      if (it == removed.end()) continue;
      uint64_t take = r.auth & it->second & ~left[r.org];
      if (take) next.emplace_back(r.grantee, take);
    }
  for (auto &n : next) revoke_bits(db, grantee, false, n.first, obj, kind, n.second, true, visited);
}

}  // namespace auths_impl

using namespace auths_impl;

// ---- transactions --------------------------------------------------------------------
void auth_note_change(int db) {
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  bool hook = false;
  {
    MutexGuard g(&txn_mu);
    auto it = txn_marks.find(c);
    if (it == txn_marks.end() || it->second.trans_id != c->trans_id) {
      txn_marks[c] = TxnMark{c->trans_id, {}};
      hook = true;
    }
    txn_marks[c].dbs.insert(db);
    count_marks();
  }
  if (hook) {
    on_trans_commit(txn_end, c);
    on_trans_abort(txn_end, c);
  }
}

bool auth_changed_here(int db) {
  if (txn_mark_count.load(std::memory_order_relaxed) == 0) return false;
  settle_commits();
  Thd *thd = curr_thd();
  TransCtl *c = thd != nullptr ? thd->curr_trans : nullptr;
  if (c == nullptr) return false;
  MutexGuard g(&txn_mu);
  auto it = txn_marks.find(c);
  if (it == txn_marks.end()) return false;
  if (it->second.trans_id != c->trans_id) {
    // A mark whose transaction ended without its hooks: the block serves
    // another transaction now.
    txn_marks.erase(it);
    count_marks();
    return false;
  }
  return it->second.dbs.count(db) > 0;
}

void auths_cache_stale(int db) { drop_snap(db); }

uint64_t auth_check_epoch() {
  // The same condition as the thread's snapshot cache (snap_cached): a kept
  // answer is as current as a check that reads that cache.
  if (txn_mark_count.load(std::memory_order_relaxed) > 0) return 0;
  return any_gen.load(std::memory_order_acquire);
}

bool auth_commit_in_flight() {
  settle_commits();
  return txn_landing_count.load(std::memory_order_acquire) > 0;
}

namespace {

// The verifier of user user_id of database db as the calling transaction's
// rows hold it, into out; false when there is no such user, it is a role
// or it has no verifier.
bool copy_user_verifier(int db, int user_id, uint8_t out[PWD_VERIFIER_LEN]) {
  if (db <= 0 || user_id <= 0) return false;
  ZPVar key = cata_int_key(user_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "USER_ID", &key, false));
  if (!s->begin() || !s->next() || get_field_bool(s.get(), "IS_ROLE")) return false;
  const void *p = get_field_bin(s.get(), "PASSWORD");
  if (p == nullptr || get_field_len(s.get(), "PASSWORD") != PWD_VERIFIER_LEN) return false;
  std::memcpy(out, p, PWD_VERIFIER_LEN);
  return true;
}

// Wipes a verifier copy however the scope ends.
struct WipeVerifier {
  uint8_t *p;
  ~WipeVerifier() { explicit_bzero(p, PWD_VERIFIER_LEN); }
};

}  // namespace

// Contract: users admin (1), SYSSSO (2), SYSAUDITOR (3) and GUEST (4); roles
// DB_ADMIN, DB_POLICY_ADMIN, DB_POLICY_OPER, DB_AUDIT_ADMIN, DB_AUDIT_OPER
// and PUBLIC (5 to 10); schemas 1 to 3 named and owned as users 1 to 3; the
// roles' database-wide grants; the three officers made members of their
// administrator roles; MAX_USER_ID at least 101. All in the caller's
// transaction; the caches take the new entries at once (a new database has
// no earlier entries to keep). The administrator's password: a copy of the
// verifier of user pwd_user of database pwd_db when that user has one (the
// creator of a new database logs in to it with its own password); else,
// for database 1 only, its first password (see init_sys_users); else none.
// An admin name that another built-in user or role carries (letter case
// ignored) gives way to SYSDBA. Every other built-in user has no password
// until one is set. Above security level 0 the security officer and the
// auditor get their audit-result tables (each statement in a transaction of
// its own).
void init_sys_auths(int db, const char *admin, int pwd_db, int pwd_user) {
  uint8_t admin_verifier[PWD_VERIFIER_LEN];
  WipeVerifier wipe{admin_verifier};
  bool with_pwd = copy_user_verifier(pwd_db, pwd_user, admin_verifier);
  if (!with_pwd && db == DB_ID_SYSTEM) {
    init_sys_users(admin_verifier);
    with_pwd = true;
  }
  static const char *const other_names[] = {"SYSSSO",          "SYSAUDITOR",     "GUEST",         "DB_ADMIN",
                                            "DB_POLICY_ADMIN", "DB_POLICY_OPER", "DB_AUDIT_ADMIN", "DB_AUDIT_OPER",
                                            "PUBLIC"};
  if (admin == nullptr || admin[0] == 0) admin = sysdba_name;
  for (const char *n : other_names)
    if (strcasecmp(admin, n) == 0) admin = sysdba_name;
  struct {
    int id;
    const char *name;
    bool role;
  } const built_in[] = {
      {USER_ID_SYSDBA, admin, false},
      {USER_ID_SSO, "SYSSSO", false},
      {USER_ID_AUDITOR, "SYSAUDITOR", false},
      {USER_ID_GUEST, "GUEST", false},
      {ROLE_ID_DB_ADMIN, "DB_ADMIN", true},
      {ROLE_ID_DB_POLICY_ADMIN, "DB_POLICY_ADMIN", true},
      {ROLE_ID_DB_POLICY_OPER, "DB_POLICY_OPER", true},
      {ROLE_ID_DB_AUDIT_ADMIN, "DB_AUDIT_ADMIN", true},
      {ROLE_ID_DB_AUDIT_OPER, "DB_AUDIT_OPER", true},
      {ROLE_ID_PUBLIC, "PUBLIC", true},
  };
  for (auto &u : built_in)
    insert_user_row(db, u.id, u.name, u.role, u.id == USER_ID_SYSDBA && with_pwd ? admin_verifier : nullptr);
  for (int i = 0; i < 3; i++) create_schema(db, built_in[i].id, built_in[i].name, built_in[i].id, true);
  struct {
    int role;
    uint64_t mask;
  } const grants[] = {
      {ROLE_ID_DB_ADMIN, AUTH_DB_ADMIN},           {ROLE_ID_DB_POLICY_ADMIN, AUTH_POLICY_ADMIN},
      {ROLE_ID_DB_POLICY_OPER, AUTH_POLICY_OPER},  {ROLE_ID_DB_AUDIT_ADMIN, AUTH_AUDIT_ADMIN},
      {ROLE_ID_DB_AUDIT_OPER, AUTH_AUDIT_OPER},
  };
  for (auto &g : grants) insert_acl_row(db, -1, g.role, 0, 0, g.mask, 0, -1, true);
  const std::pair<int, int> members[] = {{USER_ID_SYSDBA, ROLE_ID_DB_ADMIN},
                                         {USER_ID_SSO, ROLE_ID_DB_POLICY_ADMIN},
                                         {USER_ID_AUDITOR, ROLE_ID_DB_AUDIT_ADMIN}};
  for (auto &m : members) insert_member_row(db, m.first, m.second);
  raise_max_user_id(db, FIRST_FREE_USER_ID);
  // The new database's snapshot: its rows as written here.
  {
    SnapPtr s = snap_from_rows(db);
    MutexGuard lock(&snap_mu);
    snaps[db] = s;
    snap_gen[db]++;
    any_gen.fetch_add(1);
  }
  if (security_level > 0) {
    init_syssso_audit_result(db);
    init_sysauditor_audit_result(db);
  }
}

void load_sys_auths(int db) {
  load_db_users(db);
  SnapPtr s = snap_from_rows(db);
  MutexGuard lock(&snap_mu);
  snaps[db] = s;
  snap_gen[db]++;
  any_gen.fetch_add(1);
}

// Contract: the grants on the object that the old owner made (GRANTOR_ID)
// become the new owner's grants, so every grantee keeps its rights after the
// owner changes; ORG_GRANTOR_ID keeps the first grantor. Rights held by
// users, the old owner included, are left as they are: the owner's own rights
// come from ownership, not from rows. Grantors are not in the snapshot, so it
// stays valid.
void acl_chg_obj_owner(int db, int old_owner, int new_owner, int obj_id, int obj_type) {
  if (old_owner == new_owner) return;
  Table *t = cata_sys_table(SYSTAB_ACLS);
  CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) {
    if (get_field_i4(s.get(), "OBJECT_ID") != obj_id || get_field_i4(s.get(), "OBJECT_TYPE") != obj_type ||
        get_field_i4(s.get(), "GRANTOR_ID") != old_owner)
      continue;
    Record *r = new_row(t);
    set_field_i4(r, t, "GRANTOR_ID", new_owner);
    s->update(r);
  }
}

void drop_all_auths(int db) {
  delete_db_rows(SYSTAB_ACLS, db);
  delete_db_rows(SYSTAB_ROLE_MEMBERS, db);
  delete_db_rows(SYSTAB_USERS, db);
  cache_remove_all_auths(db);
}

void cache_rmv_db_roles(int db) { drop_snap(db); }

void cache_rmv_db_acls(int db) { drop_snap(db); }

void cache_remove_all_auths(int db) {
  cache_rmv_db_acls(db);
  cache_rmv_db_users(db);
}

// ---- checks --------------------------------------------------------------------------
bool is_role_member(int db, int user, int role) {
  if (user == role) return false;
  if (role == ROLE_ID_PUBLIC) return true;
  SnapRef a = snap_for(db);
  return holds_id(principal_of(*a, user), role);
}

// Contract: the bits on the object (kind obj_type; obj_type 0 asks about
// object 0 only) granted to the user, its roles or PUBLIC, and the
// database-wide bits of the kind and of kind 0 (DB_ADMIN's), leave *mask.
bool check_auth(int db, int user, int obj_id, int obj_type, uint64_t *mask) {
  SnapRef a = snap_for(db);
  const Who p = principal_of(*a, user);
  uint64_t held = db_wide(p, obj_type);
  if (obj_id != 0) held |= on_object(*a, p, obj_id, obj_type);
  *mask &= ~held;
  return *mask == 0;
}

// Contract: the system (user -1) and the owner pass; so does the schema's
// owner when no owner is given (except to create). Anyone else needs the
// action's bits (kActionRules) from a grant to itself, one of its roles
// (through roles of roles) or PUBLIC:
//   object actions (0-5, 11-13, 23-26, 32): the bit on the object, or the
//     kind's ANY bit at object 0 (database-wide) or at -schema (IN SCHEMA);
//   10 create: in one's own schema (or none) CREATE or CREATE ANY at object
//     0, elsewhere CREATE ANY at object 0 or -schema;
//   38 grant: all of the administrator mask at object 0;
//   41, 42, 47, 50: the system bit at object 0; 43, 45, 46 all of the
//     administrator mask.
// Grants of kind 0 at object 0 (DB_ADMIN's) count for every kind. Unknown
// actions are refused.
bool sys_check_auth(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type, int action) {
  if (user == -1) return true;
  if (user <= 0) return false;
  if (owner_id > 0 && owner_id == user) return true;
  const ActionRule *rule = rule_of(action);
  if (rule == nullptr) return false;
  if (owner_id <= 0 && schema_id > 0 && rule->need != Need::Create && rule->need != Need::System &&
      rule->need != Need::Admin && schema_owner(db, schema_id) == user)
    return true;
  SnapRef a;
  a.p = snap_cached(db);
  if (a.p == nullptr) a = snap_for(db);
  const Who p = principal_of(*a, user);
  const int kind = obj_type;
  switch (rule->need) {
    case Need::Object: {
      if (db_wide(p, kind) & rule->any_bit) return true;
      if (obj_id != 0 && (on_object(*a, p, obj_id, kind, rule->bit) & rule->bit)) return true;
      return schema_id > 0 && (on_object(*a, p, -schema_id, kind, rule->any_bit) & rule->any_bit) != 0;
    }
    case Need::Create: {
      bool own = schema_id <= 0 || schema_owner(db, schema_id) == user;
      if (own) return (db_wide(p, kind) & (rule->bit | rule->any_bit)) != 0;
      if (db_wide(p, kind) & rule->any_bit) return true;
      return (on_object(*a, p, -schema_id, kind) & rule->any_bit) != 0;
    }
    case Need::Grant:
    case Need::Admin: return (p.p->any[0] & AUTH_DB_ADMIN) == AUTH_DB_ADMIN;
    case Need::System: return (db_wide(p, kind) & rule->bit) != 0;
  }
  return false;
}

// Contract: the system and the owner hold everything; else any bit on the
// object, any bit of the kind database-wide or within the object's schema,
// the whole administrator mask, or, for a schema, any grant within it.
bool sys_check_any_auth(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type) {
  if (user == -1) return true;
  if (user <= 0) return false;
  if (owner_id > 0 && owner_id == user) return true;
  SnapRef a = snap_for(db);
  const Who p = principal_of(*a, user);
  if ((p.p->any[0] & AUTH_DB_ADMIN) == AUTH_DB_ADMIN) return true;
  if (obj_type > 0 && obj_type < kKindSlots && p.p->any[(int)obj_type] != 0) return true;
  if (obj_id != 0 && on_object(*a, p, obj_id, obj_type) != 0) return true;
  if (schema_id > 0 && on_object(*a, p, -schema_id, obj_type) != 0) return true;
  if (obj_type == 4 && obj_id > 0) {
    auto it = a->schema_grantees.find(obj_id);
    if (it != a->schema_grantees.end())
      for (int g : it->second)
        if (holds_id(p, g)) return true;
  }
  return false;
}

// ---- services -------------------------------------------------------------------------
int auth_principal_id(int db, const char *name, bool *is_role) { return principal_row(db, name, is_role); }

int auth_new_user_id(int db) {
  Table *t = cata_sys_table(SYSTAB_DATABASES);
  int id = FIRST_FREE_USER_ID;
  {
    CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, false));
    if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    id = std::max(id, get_field_i4(s.get(), "MAX_USER_ID"));
  }
  std::set<int> used;
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) used.insert(get_field_i4(s.get(), "USER_ID"));
  }
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) used.insert(get_field_i4(s.get(), "SCHEMA_ID"));
  }
  while (used.count(id)) id++;
  raise_max_user_id(db, id + 1);
  return id;
}

void auth_add_member(int db, int user, int role) {
  if (user == role) zp_raise(ZP_ERROR, ROLE_REL_CYCLE);
  SnapPtr a = rows_snap(db);
  for (auto &m : a->members)
    if (m.first == user && m.second == role) zp_raise(ZP_ERROR, ERR_IS_MEMBER);
  if (reaches(*a, role, user)) zp_raise(ZP_ERROR, ROLE_REL_CYCLE);
  insert_member_row(db, user, role);
  auth_note_change(db);
}

// Contract: the name must be free among users and roles (a role: 278, a
// user: 157) and every member must exist (158), all checked before the
// first row; then the SYS_USERS row of the role and one membership row per
// member.
void sys_cre_role(int db, const char *name, List *users) {
  if (name == nullptr || *name == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  bool role = false;
  if (principal_row(db, name, &role) != 0) {
    if (role) zp_raise(ZP_ERROR, ROLE_EXIST);
    zp_raise(ZP_ERROR, ERR_USER_EXIST);
  }
  std::vector<int> member_ids;
  foreach_cell(c, users) member_ids.push_back(grantee_row(db, list_name(c)));
  int id = auth_new_user_id(db);
  insert_role_row(db, id, name);
  auth_note_change(db);
  std::set<int> done;
  for (int m : member_ids)
    if (done.insert(m).second) insert_member_row(db, m, id);
}

// Contract: 159 unknown, 275 built-in (ids below 100); then its
// memberships (as member and as role), the grants it holds or made, its
// audit definitions and its SYS_USERS row.
void sys_drop_role(int db, const char *name) {
  int id = role_row(db, name);
  if (id < 100) zp_raise(ZP_ERROR, DROP_SYS_ROLE);
  drop_principal(db, id);
}

void drop_principal(int db, int id) {
  drop_principal_auths(db, id);
  {
    ZPVar key = cata_int_key(id);
    CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_AUDIT_DEFS"), "USER_ID", &key, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  delete_user_row(db, id);
}

// Contract: every name is checked (159, 158, 164, 277) before the first
// row is written; a name listed twice is one membership.
void sys_add_user_to_role(int db, const char *role, List *users) {
  int role_id = role_row(db, role);
  SnapPtr a = rows_snap(db);
  std::vector<int> ids;
  foreach_cell(c, users) {
    int u = grantee_row(db, list_name(c));
    if (std::find(ids.begin(), ids.end(), u) != ids.end()) continue;
    if (u == role_id) zp_raise(ZP_ERROR, ROLE_REL_CYCLE);
    for (auto &m : a->members)
      if (m.first == u && m.second == role_id) zp_raise(ZP_ERROR, ERR_IS_MEMBER);
    if (reaches(*a, role_id, u)) zp_raise(ZP_ERROR, ROLE_REL_CYCLE);
    ids.push_back(u);
  }
  for (int u : ids) insert_member_row(db, u, role_id);
  if (!ids.empty()) auth_note_change(db);
}

// Contract: every name is checked (159, 158, 163) before a row goes.
void sys_drop_user_from_role(int db, const char *role, List *users) {
  int role_id = role_row(db, role);
  SnapPtr a = rows_snap(db);
  std::set<int> ids;
  foreach_cell(c, users) {
    int u = grantee_row(db, list_name(c));
    bool member = false;
    for (auto &m : a->members) member = member || (m.first == u && m.second == role_id);
    if (!member) zp_raise(ZP_ERROR, ERR_NO_MEMBER);
    ids.insert(u);
  }
  Table *t = cata_sys_table(SYSTAB_ROLE_MEMBERS);
  ZPVar key = cata_int_key(role_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "ROLE_ID", &key, true));
  if (s->begin())
    while (s->next())
      if (ids.count(get_field_i4(s.get(), "USER_ID"))) s->remove();
  if (!ids.empty()) auth_note_change(db);
}

// Contract: the grantee is resolved from the rows (158); granting to
// oneself is 166; a grantee that is the first grantor, or that granted
// these bits on the object to the grantor, makes a circle (167); passing on
// the grant option by someone who is neither the first grantor nor an
// administrator is 165. The bits are added to the row of (grantee, object,
// kind, grantor, first grantor), or a row is inserted; REGRANT takes them
// too with grant_option.
void sys_grant(int db, int org_grantor, int grantor, const char *grantee, int obj_id, int obj_type, uint32_t mask,
               bool grant_option) {
  int to = grantee_row(db, grantee);
  if (to == grantor) zp_raise(ZP_ERROR, ERR_SELF_GRANT);
  if (obj_id != 0 && org_grantor > 0 && to == org_grantor) zp_raise(ZP_ERROR, ERR_CIRCLE_GRANT);
  SnapPtr a = rows_snap(db);
  if (grant_option && grantor > 0 && grantor != org_grantor && !is_admin(*a, grantor))
    zp_raise(ZP_ERROR, ERR_MORE_REGRANT);
  if (obj_id != 0 && grantor > 0) {
    bool circle = false;
    each_grantee_row(db, grantor, obj_id, obj_type, [&](CScan *, Table *, const AclRow &r) {
      circle = circle || (r.grantor == to && (r.auth & mask) != 0);
    });
    if (circle) zp_raise(ZP_ERROR, ERR_CIRCLE_GRANT);
  }
  const uint64_t bits = mask;
  bool merged = false;
  each_grantee_row(db, to, obj_id, obj_type, [&](CScan *s, Table *t, const AclRow &r) {
    if (merged || r.grantor != grantor || r.org != org_grantor) return;
    Record *rec = new_row(t);
    set_field_i8(rec, t, "AUTHORITY", (long long)(r.auth | bits));
    set_field_i8(rec, t, "REGRANT", (long long)(grant_option ? (r.regrant | bits) : r.regrant));
    s->update(rec);
    merged = true;
  });
  if (!merged) insert_acl_row(db, grantor, to, obj_id, obj_type, bits, grant_option ? bits : 0, org_grantor, false);
  auth_note_change(db);
}

// Contract: 158 for an unknown grantee. A revoker that may grant on the
// object (sys_check_auth action 38: the system, the owner, an
// administrator) takes the bits from every row of the grantee on it;
// anyone else only from the rows it granted. Rows left without bits go.
// With cascade the bits also leave the grants the grantee made from them
// (same first grantor), down the chain, as far as the grantee no longer may
// pass them on.
void sys_revoke(int db, int revoker, const char *grantee, int obj_id, int schema_id, int owner_id, int obj_type,
                uint32_t mask, bool cascade) {
  int from = grantee_row(db, grantee);
  bool all = sys_check_auth(db, revoker, obj_id, schema_id, owner_id, (int8_t)obj_type, 38);
  std::set<int> visited;
  revoke_bits(db, revoker, all, from, obj_id, obj_type, mask, cascade, visited);
  auth_note_change(db);
}

void sys_revoke_regrant(int db, int revoker, const char *grantee, int obj_id, int obj_type, uint32_t mask) {
  int from = grantee_row(db, grantee);
  bool all = sys_check_auth(db, revoker, obj_id, 0, 0, (int8_t)obj_type, 38);
  each_grantee_row(db, from, obj_id, obj_type, [&](CScan *s, Table *t, const AclRow &r) {
    if (!all && r.grantor != revoker) return;
    if ((r.regrant & mask) == 0) return;
    Record *rec = new_row(t);
    set_field_i8(rec, t, "REGRANT", (long long)(r.regrant & ~(uint64_t)mask));
    s->update(rec);
  });
  auth_note_change(db);
}

std::vector<RegrantEntry> sys_get_regrant_auth(int db, int user, int obj_id, int obj_type) {
  std::vector<RegrantEntry> out;
  each_grantee_row(db, user, obj_id, obj_type, [&](CScan *, Table *, const AclRow &r) {
    if (r.regrant == 0) return;
    for (RegrantEntry &e : out)
      if (e.org_grantor == r.org) {
        e.mask |= (uint32_t)r.regrant;
        return;
      }
    out.push_back({r.org, (uint32_t)r.regrant});
  });
  return out;
}

uint32_t get_regrant_mask(int db, int user, int obj_id, int obj_type) {
  uint32_t m = 0;
  each_grantee_row(db, user, obj_id, obj_type, [&](CScan *, Table *, const AclRow &r) { m |= (uint32_t)r.regrant; });
  return m;
}

// Contract: every grant on the object; for a table (5) or view (9) also
// the grants on its columns (kind 6 or 28 at id * 1024 + column).
void remove_acls(int db, int obj_id, int obj_type) {
  Table *t = cata_sys_table(SYSTAB_ACLS);
  const int col_kind = obj_type == 5 ? 6 : obj_type == 9 ? 28 : -1;
  const int64_t col_first = (int64_t)obj_id * kColumnsPerObject;
  bool any = false;
  CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
  if (s->begin())
    while (s->next()) {
      int obj = get_field_i4(s.get(), "OBJECT_ID");
      int kind = get_field_i4(s.get(), "OBJECT_TYPE");
      bool mine = (obj == obj_id && kind == obj_type) ||
                  (kind == col_kind && obj >= col_first && obj < col_first + kColumnsPerObject);
      if (!mine) continue;
      s->remove();
      any = true;
    }
  if (any) auth_note_change(db);
}

void drop_principal_auths(int db, int user_id) {
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_ACLS), nullptr, nullptr, true));
    if (s->begin())
      while (s->next())
        if (get_field_i4(s.get(), "GRANTEE_ID") == user_id || get_field_i4(s.get(), "GRANTOR_ID") == user_id)
          s->remove();
  }
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_ROLE_MEMBERS), nullptr, nullptr, true));
    if (s->begin())
      while (s->next())
        if (get_field_i4(s.get(), "USER_ID") == user_id || get_field_i4(s.get(), "ROLE_ID") == user_id) s->remove();
  }
  auth_note_change(db);
}
