// The parallel B-tree build of one index partition: index-source workers
// (BtISrcEj) read the partition's heap stores, compute each visible row's
// key values and row position and send them sorted by key; the build
// ejector (BtBldEj), run on the building statement's own thread, merges the
// sorted streams of all its inputs, turns each merged row into a leaf row
// and cuts the stream into lets of bounded size, written one after another
// through a let sink.
#pragma once

#include <cstdint>
#include <vector>

#include "parallel/ejector.h"
#include "storage/btkey_sort.h"

struct Index;
struct Table;
struct VFile;

enum : uint32_t { TAG_BTBLD_EJ = 848, TAG_BTISRC_EJ = 849 };

// Where the lets of a build go. open starts a let at leaf row row (first:
// the partition's first let, which begins below every key), send adds one
// leaf row, close ends the open let, drop breaks it off (a failed build).
class BtLetSink {
 public:
  virtual ~BtLetSink() = default;
  virtual void open(bool first, const char *row) = 0;
  virtual void send(const char *row, int len) = 0;
  virtual void close() = 0;
  virtual void drop() = 0;
};

// Index order of two source rows (key columns 0 .. n - 1 as the index's
// let compare orders them, then the row position in column n). A null row
// is above every row.
int btbld_cmp_srow(const uint16_t *types, int n, const SRow *a, const SRow *b);

// One input of the build: its 1-based pipe number and its next unmerged
// row (null before the first read and once the pipe has ended), with the
// image of the row's first key column, or of its packed leading integer
// columns, when it has one (has_img), which decides most comparisons of
// the merge without decoding either row, and the row's position (column
// n), which decides between equal keys.
struct IdxSrc {
  int input;
  const SRow *row;
  uint64_t img = 0;
  bool has_img = false;
  int64_t pos = 0;
};

class BtBldEj : public DataEj {
 public:
  // inputs pipes, each with one producer; check: two equal keys without a
  // NULL column raise 12 (a key checked index).
  BtBldEj(uint64_t qid, uint16_t step, uint8_t lpu, Index *x, int part, int inputs, BtLetSink *sink, bool check);
  ~BtBldEj() override;
  void execute(char *ws) override;
  void clear(char *ws) override;

  // Merges every input into lets; returns when every input has ended, the
  // last let closed.
  void build_index();
  // Sends one leaf row into the open let, opening or switching lets.
  void insert_irow(const char *row);
  // Closes the open let, if any.
  void flush();
  // Restores the order of srcs after the head's row changed.
  void sort_idx_srcs();

  Index *index;
  int part;
  int64_t let_bytes = 0;  // row length + 4 of every row of the open let, 16 for the sentinel
  bool let_open = false;
  BtLetSink *sink;
  std::vector<IdxSrc> srcs;
  int64_t rows_inserted = 0;  // the sentinel not counted
  // A let is closed before the first row that finds it holding this many
  // bytes or more (3/5 of the store chunk).
  int64_t let_limit;
  bool check_keys;

 private:
  // The leaf row of a source's row, in row_buf; 15 above the row limit.
  const char *make_leaf(const IdxSrc &s);
  // Reads the next row of source s and its image.
  void read_src(IdxSrc &s);
  // Keeps the text image's skip to bytes that text v holds too.
  void keep_skip(const IdxSrc &s, const char *v, int len);
  // The index order of two sources' rows, as btbld_cmp_srow.
  int cmp_srcs(const IdxSrc &a, const IdxSrc &b) const;
  // 12 when the key of leaf row cur (of source s's row) equals the
  // previous row's and has no NULL.
  void check_dup(const char *cur, const IdxSrc &s);
  std::vector<char> row_buf, prev_buf;
  int max_row_len = 0;  // the longest leaf row a let takes, read once per build
  bool imgs_needed = true;  // whether the sources' rows get their images
  BtKeyImg img_kind;  // the images of the first key column: no skip, narrow texts
  BtKeyPack img_pack;  // when it packs (cols above 0), the key's images instead
  // Equal images are equal keys (a whole image of a one-column key, or a
  // packed image of every key column).
  bool img_whole_key = false;
  // Text images leave out the leading whole characters every row merged so
  // far holds alike (skip_ref, img_kind.skip bytes long): texts of a real
  // key often share their first characters, which would make their images
  // equal and send nearly every comparison to the collation.
  bool img_text = false;
  bool skip_set = false;
  std::vector<char> skip_ref;
  uint64_t prev_img = 0;  // the image of the row in prev_buf, when prev_has_img
  bool prev_has_img = false;
};

// An index source of the build, sending SRows of the index's key values
// then the 8-byte row position, in index order, on its one output pipe.
// Scan mode: the visible rows of the listed local stores, sorted here.
// Replay mode (spill set): the records of a spill file an earlier phase
// wrote already sorted, sent unchanged in file order; the source owns the
// file and deletes it once sent, or when it is destroyed without running.
class BtISrcEj : public DataEj {
 public:
  BtISrcEj(const EjCommon &c, Index *x, Table *t, int sto_num, const uint32_t *stores);
  BtISrcEj(const EjCommon &c, VFile *spill);
  ~BtISrcEj() override;
  void execute(char *ws) override;
  Index *index = nullptr;
  Table *table = nullptr;
  int sto_num = 0;
  uint32_t *sto_nos = nullptr;
  VFile *spill = nullptr;

 private:
  void replay();
};

// Creates, registers and starts the index-source worker of this node that
// sends to slot cons_lpu of this node, as input input_no of step 2 of qid,
// over the given local stores; lpu is its own slot.
void rpc_cre_isrc_scan_ej(uint64_t qid, uint8_t lpu, uint8_t cons_lpu, int input_no, Index *x, Table *t,
                          int sto_num, const uint32_t *stores);
// Creates, registers and starts the replay-mode source of this node over
// spill, a file of the calling thread holding single-framed SRow records in
// index order: the file leaves the caller's clean-up ring and belongs to
// the source from here on, also when this call raises.
void rpc_cre_isrc_replay_ej(uint64_t qid, uint8_t lpu, uint8_t cons_lpu, int input_no, VFile *spill);

// The parallel build of index partition part from the rows of flat table
// partitions first .. last (last -1: to the end): the partition's local
// stores dealt to min(source_degree, stores) sources in runs of consecutive
// stores; the entries written; 0 when there are no rows (nothing written).
int64_t btbld_build_parti(Index *x, Table *t, int part, int first, int last, int source_degree);
