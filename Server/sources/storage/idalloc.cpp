// Identifiers handed out outside the catalog rows: temporary object ids,
// GUIDs, database ids and record ids. One mutex guards every counter.
#include "storage/idalloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/guard.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/clu_calls.h"
#include "storage/ctlfile.h"
#include "txn/xlog.h"

// Produces four kinds of identifier from process-wide state, and the allocators change that state
// under one mutex. Temporary ids are recorded in a hash table per database until released, so a
// wrapped generator can skip those still in use. GUIDs join a counter, a clock reading and a head
// that init_id_mgr must fill first. Database and record ids advance counters in the control
// record: the former are allocated on one node and passed to its mirror, the latter are recovered
// through redo.
pthread_mutex_t gen_id_spin = PTHREAD_MUTEX_INITIALIZER;
uint32_t temp_oid_gen = TEMP_OID_FIRST;
uint8_t guid_head[8];
uint32_t guid_count;

namespace {

struct OidNode {
  OidNode *next;
  int32_t key;  // database id
  uint32_t id;
};

enum { OID_BUCKETS = 256 };
OidNode *used_oids[OID_BUCKETS];


// The mask matches OID_BUCKETS, so both must change together. Key 2 with id 0xC0000001 gives 74 ^
// 1 = 75 in the low byte, hence bucket 75.
unsigned bucket_of(int32_t key, uint32_t id) {
  return (static_cast<uint32_t>(key) * 37u ^ id) & 0xFFu;
}

bool oid_used(int32_t key, uint32_t id) {
  for (OidNode *n = used_oids[bucket_of(key, id)]; n; n = n->next)
    if (n->key == key && n->id == id) return true;
  return false;
}

// Wraps from 0xFFFFFFFF to TEMP_OID_FIRST, keeping ids in the top quarter of the 32-bit range and
// never reaching 0.
uint32_t next_oid(uint32_t c) { return c == 0xFFFFFFFFu ? TEMP_OID_FIRST : c + 1; }

// The server's millisecond clock, 32 bits.
uint32_t clock_ms() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

// The node that hands out database ids: the first master of group 1, or the
// second when the first has handed its role over.
int db_id_node() {
  int m = masters[0].master;
  if (clu_node_master_out(m)) m = masters[0].mirror_master;
  return m;
}

}  // namespace

void init_id_mgr() {
  pthread_mutex_init(&gen_id_spin, nullptr);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::srand(static_cast<unsigned>(now));
  unsigned char mac[6];
  if (get_network_mac(mac)) {
    // The address goes in reversed, mac[0] at byte 7 and mac[5] at byte 2, leaving bytes 0 and 1
    // for the port.
    for (int i = 0; i < 6; i++) guid_head[7 - i] = mac[i];
  } else {
    char text[128];
    int r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
    std::snprintf(text, sizeof text, "%llx-%llx-%llx-%llx", (unsigned long long)now,
                  (unsigned long long)(now + r1), (unsigned long long)(now + r2), (unsigned long long)(now + r3));
    unsigned char dg[16];
    str_md5(text, static_cast<int>(std::strlen(text)), dg);
    std::memcpy(guid_head + 2, dg, 4);
    std::memcpy(guid_head + 6, dg + 4, 2);
  }
  guid_head[0] = static_cast<uint8_t>(listen_port & 0xFF);
  guid_head[1] = static_cast<uint8_t>((listen_port >> 8) & 0xFF);
  guid_count = static_cast<uint32_t>(std::rand());
}

int32_t alloc_temp_oid(int32_t db_id) {
  MutexGuard lock(&gen_id_spin);
  // The search starts at the generator and steps past ids this database still holds. The same id
  // may be live under another database, since the key is part of the match.
  uint32_t c = temp_oid_gen;
  while (oid_used(db_id, c)) c = next_oid(c);
  OidNode *n = static_cast<OidNode *>(mc_alloc(&cata_mem.head, sizeof(OidNode)));
  n->key = db_id;
  n->id = c;
  unsigned b = bucket_of(db_id, c);
  n->next = used_oids[b];
  used_oids[b] = n;
  temp_oid_gen = next_oid(c);
  // Ids from 0xC0000000 up come out negative as int32_t; release_temp_oid casts them back before
  // hashing.
  return static_cast<int32_t>(c);
}

void release_temp_oid(int32_t db_id, int32_t oid) {
  MutexGuard lock(&gen_id_spin);
  uint32_t id = static_cast<uint32_t>(oid);
  // Walking the links rather than the nodes lets a bucket's first node be unlinked like any other.
  // An unknown pair changes nothing.
  for (OidNode **pp = &used_oids[bucket_of(db_id, id)]; *pp; pp = &(*pp)->next) {
    OidNode *n = *pp;
    if (n->key == db_id && n->id == id) {
      *pp = n->next;
      mc_free(n);
      return;
    }
  }
}

void reset_temp_oids() {
  MutexGuard lock(&gen_id_spin);
  // The reference makes each step update the bucket itself, so it ends null.
  for (OidNode *&head : used_oids) {
    while (head) {
      OidNode *n = head->next;
      mc_free(head);
      head = n;
    }
  }
  temp_oid_gen = TEMP_OID_FIRST;
}

void alloc_guid(uint8_t out[16]) {
  uint32_t ms = clock_ms();
  uint32_t cnt;
  {
    MutexGuard lock(&gen_id_spin);
    // Taken under the lock, so calls within one millisecond still differ in their first four
    // bytes.
    cnt = ++guid_count;
  }
  std::memcpy(out, &cnt, 4);
  std::memcpy(out + 4, &ms, 4);
  std::memcpy(out + 8, guid_head, 8);
}

int32_t alloc_db_id() {
  int node = db_id_node();
  if (node != my_node_id) {
    if (!clu_node_alive(node)) zp_raise(3, ERR_NODE_FAILED);
    return rfc_alloc_db_id(node);
  }
  int32_t id;
  {
    MutexGuard lock(&gen_id_spin);
    // Ids start at 2: a stored 0 yields id 2 and leaves the counter at 3.
    id = g_ctl_var.NEXT_DB_ID < 2 ? 2 : g_ctl_var.NEXT_DB_ID;
    g_ctl_var.NEXT_DB_ID = id + 1;
    // The id is handed out only once the raised counter is on disk.
    if (!save_ctl()) zp_raise(3, ERR_DISK_SPACE);
  }
  // Sent after the mutex is released, so a slow mirror does not block other allocations. The value
  // is the next free id, not the one returned.
  rfc_sync_db_id(id + 1);
  return id;
}

void rfc_sync_db_id(int32_t value) {
  if (mirror_nid <= 0 || !clu_node_alive(mirror_nid)) return;
  try {
    rfc_send_sync_db_id(mirror_nid, value);
  } catch (const ZPEx &) {
    // The mirror raises its counter again at its next start-up sync.
  }
}

void _rfc_sync_db_id(int32_t value) {
  MutexGuard lock(&gen_id_spin);
  // The counter only rises: with 9 held, a late 7 is ignored and nothing is saved.
  if (g_ctl_var.NEXT_DB_ID < value) {
    g_ctl_var.NEXT_DB_ID = value;
    if (!save_ctl()) zp_raise(3, ERR_DISK_SPACE);
  }
}

uint64_t alloc_rec_id() {
  // Held across logging and counting, so records enter the log in id order and the plain
  // assignment in redo_rec_id ends at the highest.
  MutexGuard lock(&gen_id_spin);
  uint64_t id = g_ctl_var.rec_id + 1;
  XRecID rec;
  std::memset(&rec, 0, sizeof rec);
  rec.type = REDO_REC_ID;
  rec.rec_id = id;
  // Logged before it is counted: an id whose record cannot be logged is
  // never handed out.
  reg_redo_item(&rec, sizeof rec);
  g_ctl_var.rec_id = id;
  return id;
}

int redo_rec_id(const void *record) {
  XRecID rec;
  std::memcpy(&rec, record, sizeof rec);
  MutexGuard lock(&gen_id_spin);
  g_ctl_var.rec_id = rec.rec_id;
  return 1;
}
