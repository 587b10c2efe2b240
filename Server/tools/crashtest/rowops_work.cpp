// The table-row workload of the process-level restart tests. It boots the
// server library with its real boot steps (recovery included) in a thread of
// its own, then:
//   run: on a new home defines table ROWOPS_T (ID INTEGER NOT NULL, NAME
//     VARCHAR(40), AMT NUMERIC(12,2), CODE CHAR(5)) through its catalog rows, with a B-tree index on ID whose
//     let list head is kept in "rowops.meta" (indexes are not loaded from the
//     catalog yet, so the index record is attached to the loaded table).
//     Then transactions insert, update (some with a new key) and delete rows
//     through the table-row operations, printing each change before its
//     commit ("INS <trans> <id> <name>", "UPD <trans> <old id> <new id>
//     <name>", "DEL <trans> <id>") and "ACK <trans>" once the commit
//     returned; one transaction is rolled back ("ROLLED <trans>"). A full
//     checkpoint runs halfway. The last transaction ("OPEN <trans>") changes
//     committed rows, a checkpoint writes its changes to the data files, and
//     it stays open: once the redo written so far is durable "READY" is
//     printed and the process waits to be killed.
//   run_redo: the same without the workload's checkpoints, so that a restart
//     finds the table's catalog rows, stores and rows in the redo only.
//   verify: loads the table again and prints what a new transaction sees:
//     "ROW <id> <name> <pos>" for every row of a full scan of its stores and
//     "IDX <key> <pos>" for every visible row an index search finds for the
//     keys the workload can use; then "VERIFIED", and with "stop" the server
//     stops in order (exit status 4).
// Both modes print the loaded table record first ("DESC ..." lines), so that
// a caller can compare it across restarts. Any further argument goes to the
// server's own option parser.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/heap_table.h"
#include "catalog/index.h"
#include "parser/nodes.h"
#include "catalog/systab.h"
#include "catalog/tab_load.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "server/boot.h"
#include "crash_boot.h"
#include "server/startup.h"
#include "storage/block.h"
#include "storage/btidx.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_read.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "txn/chkpt.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/zpvar.h"

// The equal-key search of one let (storage/btlet.h, whose key record has the
// layout of the key checks' Key of storage/heap_read.h included here).
void btlet_get_rowposs(Store *s, const Key *k, int n, Buffer **held, XVector1K<long long> &out);

namespace {

const char *kMeta = "rowops.meta";
const int kDb = 1, kSchema = 1, kOwner = 1;
const int kTableId = 60001;
// ID INTEGER NOT NULL, NAME VARCHAR(40), AMT NUMERIC(12,2), CODE CHAR(5);
// the last two stay NULL and are there for the reloaded record.
const int kCols = 4;
const char *kTableName = "ROWOPS_T";
// Keys: inserted rows from 0, a changed key adds kMoved, the open
// transaction's rows from kOpenBase.
const int kMoved = 10000, kOpenBase = 20000;
const int kTrans = 24, kInsPerTrans = 8, kRolledTrans = 9;

[[noreturn]] void die(const char *what) { ct_die("rowops_work", what); }

void say(const std::string &s) { ct_say(s); }

// A full checkpoint from a thread of its own, as the checkpoint thread runs
// it: the data files then hold every change made so far, committed or not.
bool g_checkpoints = true;
void checkpoint() {
  if (!g_checkpoints) return;
  std::thread th([] { forcibly_checkpoint(true); });
  th.join();
}

void begin() {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  bind_trans(t->curr_trans);
  t->curr_trans->iso_level = 1;
  tx_model->begin_command(false);
}
// A thread without a session commits without waiting for its redo; the
// workload makes the redo durable once, before "READY" (a wait per commit
// costs a redo sync each on a loaded machine).
void commit() { tx_model->commit_trans(curr_thd()->curr_trans); }
void rollback() {
  TransCtl *c = curr_thd()->curr_trans;
  tx_model->rollback_trans(c);
  tx_model->commit_trans(c);
}

Table *sys(const char *name) {
  Table *t = get_sys_table(0, name);
  if (!t) die("a system table is missing");
  return t;
}
Record *record(Table *t) { return make_record(curr_mem(), t->field_num); }

// The catalog rows CREATE TABLE writes for the table and its heap store, in
// one committed transaction with the store of the index, made durable (the
// commit waits for its redo) before the index store's number is written
// down.
void define_table() {
  begin();
  uint64_t key = (static_cast<uint64_t>(kDb) << 32) | static_cast<uint32_t>(kTableId);
  uint32_t gsto = create_gstore(key, 1, 0, 0, 0);
  {
    Table *t = sys("SYS_OBJECTS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "USER_ID", kOwner);
    set_field_i4(r, t, "SCHEMA_ID", kSchema);
    set_field_i4(r, t, "OBJ_ID", kTableId);
    set_field_str(r, t, "OBJ_NAME", kTableName);
    set_field_i4(r, t, "OBJ_TYPE", 5);
    set_field_bool(r, t, "IS_SYS", 0);
    set_field_bool(r, t, "DROPED", 0);
    insert_table_row(t, r, 0);
  }
  {
    Table *t = sys("SYS_TABLES");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "USER_ID", kOwner);
    set_field_i4(r, t, "SCHEMA_ID", kSchema);
    set_field_i4(r, t, "TABLE_ID", kTableId);
    set_field_str(r, t, "TABLE_NAME", kTableName);
    set_field_i4(r, t, "TABLE_TYPE", 0);
    set_field_i4(r, t, "TEMP_TYPE", 0);
    set_field_i4(r, t, "FIELD_NUM", kCols);
    set_field_i4(r, t, "HOTSPOT_NUM", 1);
    set_field_i4(r, t, "GSTO_NO", static_cast<int>(gsto));
    set_field_i4(r, t, "ANA_POLICY", 1);
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i4(r, t, "PCTFREE", 10);
    set_field_bool(r, t, "USE_CACHE", 1);
    set_field_bool(r, t, "ONLINE", 1);
    set_field_bool(r, t, "IS_SYS", 0);
    set_field_i4(r, t, "ZLS_PID", 0);
    set_field_bool(r, t, "ON_COMMIT_DEL", 0);
    set_field_bool(r, t, "ENA_TRANS", 1);
    set_field_bool(r, t, "ENA_LOGGING", 1);
    set_field_bool(r, t, "VALID", 1);
    set_field_bool(r, t, "REG_MODIFY", 0);
    set_field_bool(r, t, "SLOW_MODIFY", 0);
    set_field_i4(r, t, "ACL_MASK", 15);
    set_field_i8(r, t, "RECORD_NUM", 0);
    set_field_i4(r, t, "ENCRY_ID", 0);
    set_field_i4(r, t, "STO_ZONE", 0);
    set_field_i4(r, t, "COMPRESS_LEVEL", 0);
    insert_table_row(t, r, 0);
  }
  struct Col {
    const char *name, *type;
    int scale;
    bool varying, not_null;
  };
  const Col cols[kCols] = {{"ID", "INTEGER", -1, false, true},
                           {"NAME", "CHAR", 40, true, false},
                           {"AMT", "NUMERIC", (12 << 16) | 2, false, false},
                           {"CODE", "CHAR", 5, false, false}};
  for (int i = 0; i < kCols; i++) {
    Table *t = sys("SYS_COLUMNS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "TABLE_ID", kTableId);
    set_field_str(r, t, "COL_NAME", cols[i].name);
    set_field_i4(r, t, "COL_NO", i);
    set_field_i4(r, t, "DOMAIN_ID", 0);
    set_field_str(r, t, "TYPE_NAME", cols[i].type);
    set_field_i4(r, t, "SCALE", cols[i].scale);
    set_field_bool(r, t, "VARYING", cols[i].varying ? 1 : 0);
    set_field_bool(r, t, "NOT_NULL", cols[i].not_null ? 1 : 0);
    set_field_bool(r, t, "IS_SERIAL", 0);
    set_field_i4(r, t, "SERIAL_ID", 0);
    set_field_char(r, t, "TIMESTAMP_T", "n");
    set_field_i1(r, t, "ON_NULL", 0);
    insert_table_row(t, r, 0);
  }
  uint32_t index_head = create_gstore(key, 1, 0, 0, 0);
  commit();
  checkpoint();
  std::string text = std::to_string(index_head) + "\n";
  std::string tmp = std::string(kMeta) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0)
    die("cannot write the meta file");
  ::close(fd);
  if (::rename(tmp.c_str(), kMeta) != 0) die("cannot rename the meta file");
}

uint32_t read_index_head() {
  FILE *f = std::fopen(kMeta, "r");
  if (!f) return 0;
  unsigned head = 0;
  if (std::fscanf(f, "%u", &head) != 1) head = 0;
  std::fclose(f);
  return head;
}

// The B-tree index on ID, attached to the loaded table as the index loader
// will attach it, its let list at head.
Index *attach_index(Table *t, uint32_t head) {
  auto *x = static_cast<Index *>(mc_alloc0(t->mem, index_size(1)));
  x->db_id = t->db_id;
  x->table_id = t->obj_id;
  x->index_id = kTableId + 1;
  x->index_type = IDX_BTREE;
  x->table = t;
  x->mem = t->mem;
  x->index_name = mc_strdup(t->mem, "ROWOPS_T_ID");
  x->key_num = 1;
  x->valid = IDX_VALID;
  x->parti_num = 1;
  x->subparti_num = 1;
  x->partis = static_cast<IdxParti *>(mc_alloc0(t->mem, sizeof(IdxParti)));
  x->copy_num = 1;
  x->tab_kind = TAB_HEAP;
  parse_index_keys(t, x, "ID");
  x->key_fnos = static_cast<int16_t *>(mc_alloc(t->mem, sizeof(int16_t)));
  x->key_types = static_cast<uint16_t *>(mc_alloc(t->mem, sizeof(uint16_t)));
  x->key_fnos[0] = static_cast<int16_t>(x->fields[0].field_no);
  x->key_types[0] = static_cast<uint16_t>(x->fields[0].type_id & 0x7FFF);
  if (open_btidx_parti(x, 0, head) != 1) die("cannot open the index");
  t->indexes = cata_lappend(t->indexes, x);
  return x;
}

Index *g_index = nullptr;

// Loads the table from its catalog rows (in a transaction of its own) and
// prints its record: columns with their types, scale words and flags, and
// its store.
Table *load_table(uint32_t index_head) {
  begin();
  Table *t = disk_open_table(kDb, kSchema, kTableId, kTableName);
  if (!t) die("the table did not load");
  commit();
  char line[256];
  std::snprintf(line, sizeof line, "DESC TABLE %s fields %d gsto %u hotspot %d pctfree %d acl %d", t->name,
                t->field_num, t->gsto_no, t->hotspot_num, t->pctfree, t->acl_mask);
  say(line);
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    std::snprintf(line, sizeof line, "DESC COL %d %s %s scale %d varying %d not_null %d len %d", i, f.name,
                  f.type_name, f.scale, f.varying ? 1 : 0, f.not_null ? 1 : 0, f.stored_len);
    say(line);
  }
  g_index = attach_index(t, index_head);
  return t;
}

ZPVar i4(int32_t v) {
  ZPVar x{};
  std::memcpy(x.val.bytes, &v, 4);
  x.len = 4;
  x.flags = VAR_NOTNULL;
  return x;
}
ZPVar text(const std::string &s) {
  ZPVar x{};
  var_set_bytes(&x, s.data(), static_cast<uint32_t>(s.size()));
  x.len = static_cast<uint32_t>(s.size());
  x.flags |= VAR_NOTNULL;
  return x;
}
Record *row(Table *t, int32_t id, const std::string &name) {
  Record *r = record(t);
  r->cols[0] = i4(id);
  r->cols[1] = text(name);
  return r;
}

// A committed (or this transaction's) row the workload knows.
struct Live {
  int32_t id;
  std::string name;
  ROWID rid;
};

struct Work {
  Table *t;
  std::vector<Live> live;
  int next_id = 0;

  void insert(int trans, int32_t id, std::vector<Live> &added) {
    std::string name = "r" + std::to_string(id) + "-t" + std::to_string(trans);
    say("INS " + std::to_string(trans) + " " + std::to_string(id) + " " + name);
    ROWID rid = insert_table_row(t, row(t, id, name), 0);
    if (rid.pos == kNoRowPos) die("no row stored");
    added.push_back({id, name, rid});
  }
  // Renames the row; with move its key changes too (and the index entry
  // moves).
  void update(int trans, Live &l, bool move) {
    int32_t nid = move ? l.id + kMoved : l.id;
    std::string name = "u" + std::to_string(l.id) + "-t" + std::to_string(trans);
    // A longer name every third time: the row is not changed in place.
    if (trans % 3 == 0) name += "-with-a-longer-tail";
    say("UPD " + std::to_string(trans) + " " + std::to_string(l.id) + " " + std::to_string(nid) + " " + name);
    Record *nw = record(t);
    nw->cols[1] = text(name);
    nw->cols[1].flags2 |= 0x02;
    if (move) {
      nw->cols[0] = i4(nid);
      nw->cols[0].flags2 |= 0x02;
    }
    update_table_row(t, l.rid, row(t, l.id, l.name), nw, false, 0);
    l.id = nid;
    l.name = name;
  }
  void remove(int trans, size_t k) {
    say("DEL " + std::to_string(trans) + " " + std::to_string(live[k].id));
    if (delete_table_row(t, live[k].rid, row(t, live[k].id, live[k].name), 0) != 0) die("delete failed");
    live.erase(live.begin() + static_cast<long>(k));
  }
  // Live rows whose key may still move (a moved key stays below kOpenBase).
  size_t pick(unsigned r, bool movable) {
    for (size_t n = 0; n < live.size(); n++) {
      size_t k = (r + n * 7) % live.size();
      if (!movable || live[k].id < kMoved) return k;
    }
    return live.size();
  }

  // Transaction trans: new rows, two updates (one moving its key every
  // other time) and a delete of rows committed before.
  void one_trans(int trans, bool roll) {
    begin();
    std::vector<Live> saved = live;
    std::vector<Live> added;
    for (int i = 0; i < kInsPerTrans; i++) insert(trans, next_id++, added);
    if (!live.empty()) {
      size_t k = pick(static_cast<unsigned>(trans) * 5u, trans % 2 == 0);
      if (k < live.size()) update(trans, live[k], trans % 2 == 0);
      update(trans, live[pick(static_cast<unsigned>(trans) * 11u + 3u, false)], false);
      remove(trans, pick(static_cast<unsigned>(trans) * 13u + 1u, false));
    }
    if (roll) {
      rollback();
      live = saved;
      say("ROLLED " + std::to_string(trans));
    } else {
      commit();
      say("ACK " + std::to_string(trans));
      live.insert(live.end(), added.begin(), added.end());
    }
    curr_thd()->own_mem.head.reset(&curr_thd()->own_mem.head);
  }

  // The last transaction: new rows, updates and deletes of committed rows,
  // a checkpoint that writes them to the data files, more changes, and no
  // end.
  [[noreturn]] void open_trans(int trans) {
    say("OPEN " + std::to_string(trans));
    begin();
    std::vector<Live> added;
    for (int i = 0; i < 20; i++) insert(trans, kOpenBase + i, added);
    for (int i = 0; i < 10 && live.size() > 1; i++) update(trans, live[pick(static_cast<unsigned>(i) * 17u, true)], i % 2);
    for (int i = 0; i < 5 && live.size() > 1; i++) remove(trans, pick(static_cast<unsigned>(i) * 19u, false));
    checkpoint();
    for (int i = 0; i < 5 && live.size() > 1; i++) update(trans, live[pick(static_cast<unsigned>(i) * 23u + 1u, false)], false);
    for (int i = 0; i < 5 && live.size() > 1; i++) remove(trans, pick(static_cast<unsigned>(i) * 29u, false));
    // Every acknowledged commit and the open transaction's changes are in
    // the redo files when the kill comes.
    flush_redo_log(0);
    say("READY");
    for (;;) pause();
  }
};

void run() {
  uint32_t head = read_index_head();
  if (head == 0) {
    define_table();
    head = read_index_head();
  }
  Work w{load_table(head), {}, 0};
  for (int k = 1; k <= kTrans; k++) {
    w.one_trans(k, k == kRolledTrans);
    if (k == kTrans / 2) checkpoint();
  }
  w.open_trans(kTrans + 1);
}

// Rows of a full scan: (position, values) for every row a new transaction
// sees, store after store of the table's chain.
void print_rows(Table *t) {
  for (uint32_t g = t->gsto_no; g != 0; g = get_next_gstore(g, nullptr)) {
    uint16_t node = 0;
    uint32_t sto = 0;
    Store *s = rowop_major_store(g, node, sto);
    int16_t last_blk = -1, last_slot = -1;
    if (s == nullptr || !get_end_row(s, last_blk, last_slot)) continue;
    for (int b = 0; b <= last_blk; b++) {
      int slots = 0;
      {
        BlkHold h(lock_store_blk(s, b, BUF_S));
        slots = blk_tup_num(h.data());
      }
      for (int sl = 0; sl < slots; sl++) {
        ZPVar img{};
        copy_vi_row(s, static_cast<int16_t>(b), static_cast<int16_t>(sl), &img);
        if (var_is_null(&img)) continue;
        auto *sr = row_srow(reinterpret_cast<Row *>(const_cast<char *>(var_data(&img))));
        int n = srow_col_num(sr);
        if (n < 2 || n > kCols) die("a row of the wrong width");
        ZPVar cells[kCols] = {};
        srow2vars(sr, cells);
        int32_t id = 0;
        if (var_is_null(&cells[0]) || cells[0].len != 4) die("a row without its key");
        std::memcpy(&id, var_data(&cells[0]), 4);
        std::string name = var_is_null(&cells[1]) ? "<null>" : std::string(var_data(&cells[1]), cells[1].len);
        say("ROW " + std::to_string(id) + " " + name + " " + std::to_string(make_row_pos(g, b, sl)));
        var_free(&img);
      }
    }
  }
}

// The positions of the visible rows with ID key that the index finds.
void print_index_hits(Table *t, Index *x, int32_t key) {
  alignas(8) char kbuf[sizeof(Key) + sizeof(KeyCol)] = {};
  auto *k = reinterpret_cast<Key *>(kbuf);
  k->n = 1;
  key_col(k, 0)->type = x->key_types[0];
  key_col(k, 0)->val = i4(key);
  int count = 0;
  LetPair *pairs = pick_btlets(x, 0, k, count, 0, false);
  XVector1K<long long> found;
  for (int i = 0; i < count; i++) {
    // The search keeps the pages of its levels 0 to 5 held for the next key.
    Buffer *held[6] = {};
    btlet_get_rowposs(get_store(pairs[i].sto_no), k, 1, held, found);
    for (Buffer *h : held)
      if (h != nullptr) unlock_buff(h, 1, false);
  }
  for (int i = 0; i < found.count; i++) {
    auto pos = static_cast<uint64_t>(found[i]);
    ZPVar img{};
    load_table_vi_row(t, ROWID{pos, 0}, &img);
    if (var_is_null(&img)) continue;  // an entry of a rolled-back or deleted row
    auto *sr = row_srow(reinterpret_cast<Row *>(const_cast<char *>(var_data(&img))));
    ZPVar cells[kCols] = {};
    if (srow_col_num(sr) > kCols) die("a row of the wrong width");
    srow2vars(sr, cells);
    int32_t v = -1;
    if (!var_is_null(&cells[0]) && cells[0].len == 4) std::memcpy(&v, var_data(&cells[0]), 4);
    var_free(&img);
    if (v == key) say("IDX " + std::to_string(key) + " " + std::to_string(pos));
  }
  found.clear();
}

void verify(bool stop) {
  uint32_t head = read_index_head();
  if (head == 0) die("the workload table was never made");
  Table *t = load_table(head);
  Index *x = g_index;
  begin();
  print_rows(t);
  const int ranges[3][2] = {{0, kTrans * kInsPerTrans + 8}, {kMoved, kMoved + kTrans * kInsPerTrans + 8},
                            {kOpenBase, kOpenBase + 40}};
  for (const auto &r : ranges)
    for (int32_t key = r[0]; key < r[1]; key++) print_index_hits(t, x, key);
  commit();
  say("VERIFIED");
  if (stop) {
    signal_exit(4);
    for (;;) pause();
  }
  _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) die("usage: rowops_work run | run_redo | verify [stop] [server options]");
  std::string mode = argv[1];
  if (mode == "run_redo") {
    mode = "run";
    g_checkpoints = false;
  }
  bool stop = mode == "verify" && argc > 2 && std::strcmp(argv[2], "stop") == 0;
  int skip = stop ? 3 : 2;
  if (!ct_boot_options_from(argc, argv, skip)) die("bad server option");
  if (!ct_boot_and_serve()) die("the server did not start");
  Thd *me = curr_thd();
  if (!me->sess_cset) me->sess_cset = &zp_charset_utf8_general_ci;
  try {
    if (mode == "run") run();
    if (mode == "verify") verify(stop);
  } catch (ZPEx &) {
    die("the workload raised");
  }
  die("unknown mode");
}
