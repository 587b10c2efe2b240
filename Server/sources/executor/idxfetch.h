// What the index scans share between collecting row positions and reading
// the rows behind them.
//
// An index scan first collects the global row positions of the matching
// rows from the index, converts them into local positions of the copies to
// read (LPos lists: sorted by node, store, block and slot, without repeats,
// unless index order is kept) and then reads the rows through an embedded
// row fetch (UIdxScan), one run at a time: a run is a stretch of
// consecutive entries on the node of its first entry and, when rows are
// locked, also in its local store, so that a remote node is asked for a
// whole run at once and a row-locking fetch holds one store lock per run.
#pragma once

#include <cstdint>

#include "executor/uscan.h"
#include "frame/containers.h"
#include "storage/rowpos.h"

struct Eval;
struct Index;
struct Key;
struct PartiClip;
struct TabState;
struct Table;

// Contract: whether part (p, sp) of an index whose bounds the scan state
// holds is read: an index that is not partitioned has one part, always
// read; else the partition and sub-partition bounds decide, then the
// statement's partition clause for a local index (its parts are the
// table's).
bool idx_part_admitted(const TabState &ts, Index *x, const PartiClip *clip, int p, int sp);

// Read mode of the copy choice and the let selection: 1 when any copy may
// be read (neither lock rows nor read newest), plus 2 when the table or the
// index is slowly modified, plus 4 for a descending index-order scan.
int idx_read_mode(bool lock, bool newest, const Table *t, const Index *x, bool descending);

// The last entry of the run that starts at entry first of list: the
// following entries stay on first's node (and store when by_store); the run
// ends before entry wrap when wrap lies after first (0: no such cut).
int idx_run_end(const XVector1K<LPos> &list, int first, bool by_store, int wrap);

// Starts the row fetch on entries first..last of list (its node and store
// from entry first). The list is shared with the fetch, not copied.
bool idx_fetch_run(UIdxScan &fetch, char *ws, XVector1K<LPos> *list, int first, int last);

// The random start of a position list of count entries (count > 2): the
// process-wide seed advances twice through s * 1103515245 + 12345 (32-bit),
// and the start is ((rot16(s2) + rot16(s1)) mod 2^32) mod (count - 2) + 1,
// so that 1 <= start <= count - 2. The seed is shared by every thread.
int idx_rand_start(int count);
// The seed (tests set it to know where a scan starts).
uint32_t idx_rand_seed();
void set_idx_rand_seed(uint32_t s);

// Contract: every let of flat part part of B-tree index x that [lo, hi]
// reaches (pick_btlets with mode) is searched for that range over key_num
// columns with filter (may be null), its global row positions appended to
// out. A let on another node raises 1125 at level 3 (no remote let search
// yet), a missing store 847 at level 7. The interrupt word is read after
// each let: true when a kill was taken (the rest is not searched).
bool idx_search_btlets(Index *x, int part, Key *lo, Key *hi, int key_num, int mode, Eval *filter,
                       XVector1K<long long> &out);

// Lists longer than this start at a random entry when order does not matter.
constexpr int IDX_RAND_MIN = 1024;

// Holds the cluster-wide shared lock on the partition map of an
// automatically partitioned table while positions are collected, so that no
// partition is added or split under the collection; nothing for other
// tables.
class PartiMapLock {
 public:
  explicit PartiMapLock(const Table *t);
  ~PartiMapLock();
  PartiMapLock(const PartiMapLock &) = delete;
  PartiMapLock &operator=(const PartiMapLock &) = delete;

 private:
  uint64_t id_;
  bool held_;
};
