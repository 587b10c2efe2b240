// Full-text index partitions and row maintenance.
//
// A full-text index partition is a chain of global stores, one word tree
// (storage/ftlet.h) each; every node with the index open keeps the
// partition's let descriptors (Ftlet) in the partition's list record
// (IdxParti in catalog/index.h, whose array then holds Ftlet pointers) in
// ascending key order, the first let keyed by the empty word. A word goes to
// the last let whose key is below it (the first let when none is); after a
// split the new let holds the rows from its key up, so a word's rows lie
// from the last let keyed below it to the last let keyed at or below it.
// Index changes keep no undo: deletions wait for the commit and an insert
// that is rolled back leaves entries that point to no live row.
#pragma once

#include <cstdint>
#include <functional>

#include "storage/ftlet.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"

struct GStore;
struct Index;
struct IdxParti;
struct Record;
struct Row;
struct SortPipe;
struct SRow;
struct Table;

// The let list of one full-text index partition: the list record of the
// open index, its array read as Ftlet pointers (ft_lets).
using FtIdxParti = IdxParti;

// ---- let lists ---------------------------------------------------------------------
// The descriptors of flat partition part (under the list's lock).
Ftlet **ft_lets(const Index *x, int part);
// A copy of a descriptor in the index's context (6 + key length bytes).
Ftlet *ftlet_copy(Index *x, const Ftlet *l);

// Loads the list of flat partition part from the chain at first_gstore:
// 1 loaded (also for an empty chain), 0 failed (the list is left empty and
// a trace written; nothing raised).
int open_ftidx_parti(Index *x, int part, unsigned int first_gstore);
void close_ftidx_parti(Index *x, int part);
// Batched call 10: the descriptor of the let in a local store of this node.
// Request: 16 bytes of the caller's context, i32 slot at 16, u32 local
// store at 20. Reply: the 16 bytes, the slot at 16, the descriptor from 20;
// its length (28 with a zero global store when the read failed).
int on_rbc_get_ftlet(uint16_t node, const char *req, char *reply);

// The major copy of the let that takes word w in flat partition part of the
// lists partis; gstore and split_count receive its global store and split
// count. 847 when the list is empty or the store has no major copy.
Tablet get_ftlet(FtIdxParti *partis, int part, Word *w, unsigned &gstore, unsigned &split_count);
// The major copies of the lets that may hold the word of row (count of
// them; null when none); refresh re-reads their store records first.
// Current memory context.
Tablet *get_del_ftlets(FtIdxParti *partis, int part, const FtLRow *row, int &count, bool refresh);
// The major copies of the lets that may hold the NUL-terminated word or
// words beginning with it (count; null when none, also for an empty list).
// Current memory context.
Tablet *pick_ftlets(Index *x, int part, const char *word, int &count);

// Splits the full let of global store gstore (run on the master of its
// store group): nothing when its split count is no longer split_count.
void sys_split_ftlet(int db_id, int table_id, int index_id, int part, unsigned int first_gstore, unsigned int gstore,
                     unsigned int split_count, int copy_num);
// Applies a split of the let of global store g: a copy of the new
// descriptor goes right after g's let unless the list already holds it.
void add_new_split_ftlet(Index *x, int part, uint32_t g, Ftlet *let, GStore &first, GStore &second);
// Announces a let appended by a build to every node with the index open;
// the fifth argument is not read.
void sys_append_ftlet(int db_id, int table_id, int index_id, int part, unsigned int, Ftlet *let);
// Appends a let to the list unless it is the head or already the last.
void append_new_ftlet(Index *x, int part, Ftlet *let);

// Service 28 (the let build of full-text lets): opens it on node for local
// store sto and writes its head (u32 store, u8 log flag); the caller sends
// the rows, the end mark, flushes, reads the u16 reply and stops. The
// serving side packs the rows into leaves and builds the upper levels.
struct RpcPipe;
RpcPipe *rpc_build_ft(uint16_t node, uint32_t sto, bool log);
void serve_build_ft(RpcPipe *p);
// Splits the full let of temporary global store g of an index of a
// temporary table, on this node, without locks (one session uses it).
void split_tmp_ftlet(Index *x, int part, uint32_t g);

// ---- words ---------------------------------------------------------------------------
// Raises the error (1064, 1065) of a vocabulary the index names but that
// failed to load when the index was opened; nothing otherwise.
void ftidx_check_voc(const Index *x);
// The words of a text as the index stores them, in the current memory
// context: each distinct word once with its occurrences, split by the
// index's vocabulary (longest match) or else in grams of its word length;
// ASCII letters upper-cased; words longer than FT_MAX_WORD left out. Raises
// as ftidx_check_voc. Null for no words.
Word *ftidx_split_text(const Index *x, const char *text, int len);
// Frees a word list (and the texts its words own).
void ftidx_free_words(Word *w);

// ---- row maintenance ------------------------------------------------------------------
// The steps of inserting a row's words: choose gives the let for a word
// (node | local store << 32; refresh: store records read afresh) with its
// global store and split count, insert puts the word there (0, 47 full,
// 1132 not the major copy, else an error number), split has a full let
// split. A full let is split and the let chosen again, at most
// FT_ROW_SPLITS splits over all the words of one row (then 47); 1132 makes
// the choice again with refresh, at most major_retry_num times for a word
// (then 847); any other result is printed and raised. Inserted words are
// freed and taken off the list; on a raise the rest stays for the caller.
struct FtPutSteps {
  std::function<uint64_t(Word *w, bool refresh, unsigned &g, unsigned &split)> choose;
  std::function<int(uint64_t loc, Word *w)> insert;
  std::function<void(unsigned g, unsigned split)> split;
};
constexpr int FT_ROW_SPLITS = 100;
void ftidx_put_words(Word *&words, const FtPutSteps &steps);

// Inserts the words of a row (values or stored image) at row position pos.
void insert_ftidx(Index *x, Record *rec, long long pos);
void insert_ftidx(Index *x, Row *row, long long pos);
// Deletes the words of a row: at once for a temporary table's index, else
// at the commit of the current command's transaction.
void delete_ftidx(Index *x, Record *rec, long long pos);
// The commit hook of a deferred deletion record.
void delay_del_ftidx(void *item, bool);
// Deletes one word row (one word, one position) from flat partition part;
// a row no let holds is no error.
void ftidx_del_irow(Index *x, int part, FtLRow *row);

// ---- bulk build ------------------------------------------------------------------------
// The records of a data node's word stream: an SRow of two columns, the
// word value (u16 occurrences, u16 word length, the word bytes) and the
// i64 row position; each stream sorted by word, then position. Streams are
// SortPipes (storage/bmpidx.h) reading a pipe.

// Pipe order: an ended stream after every other, else by the current
// record's word (ft_word_cmp), then its row position (signed); equal
// records compare equal.
int cmp(SortPipe &a, SortPipe &b);
// Moves entry 0 to its place after it read a new record; the others are in
// order.
void resort_pipes(XVector<SortPipe> &v);
// Sorts entries lo..hi by cmp; sel rotates the pivot between the quarter
// points (a build starts it at 2).
template <class V, class T>
void QuickSort(V &v, int lo, int hi, int &sel);

// The let writer of one index partition: takes word rows (one item each)
// in word order, packs equal words into rows of up to FT_BUILD_ITEMS
// positions and streams them through service 28 to one new let after the
// other, each ended once half a storage chunk was sent.
constexpr int FT_BUILD_ITEMS = 24;
class BldFtCtl {
 public:
  BldFtCtl(Index *x, int part);
  ~BldFtCtl();
  BldFtCtl(const BldFtCtl &) = delete;
  BldFtCtl &operator=(const BldFtCtl &) = delete;
  // Takes the next word row in merge order.
  void insert_irow(FtLRow *row);
  // Ends the current let; a row still pending after a let ended opens the
  // next let first, so that no row is left behind.
  void flush();
  bool let_open() const { return pipe_ != nullptr; }
  bool has_pending() const { return pending_ != nullptr; }
  long long count() const { return count_; }
  int sent() const { return sent_; }

 private:
  void open_let(const FtLRow *incoming);
  void send_row(const char *row, int len);
  Index *index_;
  int part_;
  int32_t sent_ = 0;
  long long count_ = 0;
  GStore gsto_{};
  FtLRow *pending_ = nullptr;
  Ftlet *let_ = nullptr;
  RpcPipe *pipe_ = nullptr;
};

// The word row (one item, occurrences limited to 127) of a stream record,
// in the current memory context; null for a word over FT_MAX_WORD bytes,
// which no row can hold (skipped, as the insertion skips it).
FtLRow *ftidx_stream_row(const SRow *rec);
// Reads the first record of every stream, sorts them and gives the word
// rows in order to the writer; at the end the writer's open let (or the
// row it still holds) is flushed. The streams stay open for the caller.
void ftidx_merge(XVector<SortPipe> &v, BldFtCtl &ctl);
