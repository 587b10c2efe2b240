// The hash join: joins a probe (outer) input with a build (inner) input on
// equal keys. The build input is read whole into a table of HashRow entries
// (executor/hashtab.h); every probe row then looks up the entries of its key
// hash, and each entry whose hash is the same and for which the join filter
// holds forms a pair. Join types: 0 inner, 1 left (every probe row kept), 2
// full, 3 right (every build row kept); any other type gives no rows.
//
// When the row store refuses an entry the join moves to partition mode: the
// build rows held so far (latest first) and every later build row go to the
// build file of their hash's partition, the whole probe input is spilled the
// same way at the end of the build, and the partitions are then joined one
// after the other, each from a table loaded from its build file.
//
// The keys are hashed by a canonical form of their types (hashtab.h), so
// that key values the join filter holds equal meet in one chain; whether
// they pair is always the join filter's decision.
#pragma once

#include <cstdint>

#include "executor/hashtab.h"
#include "executor/jtype.h"
#include "executor/scan.h"
#include "types/zpvar.h"

struct MemCtx;

enum : int32_t { TAG_HASH_JOIN = 826 };

struct HashJoinState {
  OpState op;
  SGACtl store;
  int32_t parti_mode;
  int32_t parti_num;
  int32_t cur_parti;  // -1 after init
  int32_t phase;      // 0 probe rows are joined, 1 build rows without partner
  uint32_t bucket_num;
  uint32_t bucket_cur;  // phase 1 walk; -1 before bucket 0
  uint32_t cur_hash;
  HashParti *partis;
  HashRow **buckets;   // while the table is built
  HashSlot *slots;     // the built table probed (buckets moved here)
  HashRow *chain;  // phase 0: next entry to examine; phase 1: entry last produced
  ZPVar probe_img;  // the current spilled probe record's image
  const SRow *probe_row;
  const HashRow *cur_build;
  uint64_t held;
  uint64_t held_bytes;
  HashRow *held_list;  // entries read, latest first, until the table is built
  ZPVar key_cell;      // reused by the key hashing
  uint8_t built;
  uint8_t in_row;      // the current probe row still has entries to examine
  uint8_t pair_seen;   // the current probe row was accepted with some entry
  uint8_t probe_empty; // the probe input's begin said no rows
};

class HashJoin : public Scan {
 public:
  // The memory context is not used.
  HashJoin(MemCtx *ctx, int n, Eval **tgts, Scan *probe, Scan *build, int key_num, Eval **probe_keys,
           Eval **build_keys, Eval *join_filter, Eval *post_filter, JType jtype, uint16_t step, uint16_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The MERGE slots: the statement's request to count matches and its
  // WHEN MATCHED / WHEN NOT MATCHED conditions over this join's row.
  MergeMatch *merge_match() override { return &merge; }
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // The members of the table family.
  void prepare(char *ws);
  void build_hash_table(char *ws, HashRow *list, uint64_t rows);
  void start_parti_mode(char *ws, HashRow *list, uint64_t rows, uint64_t bytes);
  void prepare_outer_data(char *ws);
  void load_inner_rows(char *ws, VFile *file, uint32_t rows);
  // Moves the built bucket array into the slot array the probes read.
  void seal_table(HashJoinState *s);
  bool parti_begin(char *ws, int parti);

  HashJoinState *hj_state(char *ws) const { return state<HashJoinState>(ws); }

  Scan *probe;
  Scan *build;
  int32_t key_num;
  Eval **probe_keys;
  Eval **build_keys;
  JType jtype;
  MergeMatch merge;

 private:
  uint32_t key_hash(char *ws, Eval **keys);
  bool fetch_probe(char *ws, HashJoinState *s);
  HashRow *find_pair(char *ws, HashJoinState *s);
  HashRow *walk_unmarked(HashJoinState *s);
  bool join_step(char *ws, HashJoinState *s);
  bool post_ok(char *ws);
  void release_values(char *ws);
  void free_table(HashJoinState *s);
};
