// R-tree index partitions and row maintenance.
//
// An R-tree index partition is a chain of global stores, one R-tree let
// (storage/rtlet.h) each; the open index keeps the partition's let
// descriptors (Rtlet) in the partition's list record (IdxParti, whose array
// then holds Rtlet pointers) in chain order. A new entry goes to the last
// let of the chain; a full let is split into two new lets in its place. A
// search visits every let. Entries: a POINT its point, a BOX its corners,
// LSEG, PATH, POLYGON and CIRCLE their bounding box; NULL none. Index
// changes keep no undo: deletions wait for the commit, an insert that is
// rolled back leaves an entry that points to no live row (scans test every
// row again).
#pragma once

#include <cstdint>

#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/rtrect.h"

struct Index;
struct Record;
struct Row;
struct Table;
struct ZPVar;

// The let descriptor: global store, 4 unused bytes, a bounding rectangle
// this system leaves zero.
struct Rtlet {
  uint32_t gsto_no;
  uint32_t rsv;
  Rect bound;
};
static_assert(sizeof(Rtlet) == 40, "an R-tree let descriptor is 40 bytes");

// The descriptor of the let in local store sto_no of this node (its global
// store number); 847 when the store does not exist.
Rtlet *get_rtlet_info(uint16_t node, uint32_t sto_no);
// Loads the list of flat partition part from the chain at first_gstore: 1
// loaded (also for an empty chain), 0 failed (the list left empty, a trace
// written).
int open_rtidx_parti(Index *x, int part, unsigned int first_gstore);
void close_rtidx_parti(Index *x, int part);
// The major copies of every let of flat partition part (count; null when
// none). Current memory context.
Tablet *pick_rtlets(Index *x, int part, int n, const Rect *rects, int &count);

// Applies a split of the let of global store g: a copy of the new
// descriptor goes right after g's let unless the list already holds it.
void add_new_split_rtlet(Index *x, int part, uint32_t g, Rtlet *let, GStore &first, GStore &second);
// Splits the full let of global store gstore on the master of its store
// group: nothing when its split count is no longer split_count.
void sys_split_rtlet(int db_id, int table_id, int index_id, int part, unsigned int first_gstore, unsigned int gstore,
                     unsigned int split_count, int copy_num);

// ---- scan keys ---------------------------------------------------------------------
// Both take the lists (current memory context) and return the count of
// *out: the intersection gives every non-empty Ai ∩ Bj (0 and no list when
// either is empty), the union both lists. Inputs that are not handed on
// are freed.
int rects_inter(int na, Rect *a, int nb, Rect *b, Rect **out);
int rects_union(int na, Rect *a, int nb, Rect *b, Rect **out);

// ---- rows ------------------------------------------------------------------------
// The entry rectangle of a value of type tid (false for NULL or a type
// without one).
bool rtidx_value_rect(int32_t tid, const ZPVar *v, Rect &out);
// Inserts the entry of a row (values or stored image) at row position pos.
void insert_rtidx(Index *x, Record *rec, long long pos);
void insert_rtidx(Index *x, Row *row, long long pos);
// Deletes the entry of a row: at once for a temporary table's index, else
// at the commit of the current command's transaction.
void delete_rtidx(Index *x, Record *rec, long long pos);
void delay_del_rtidx(void *item, bool);
// Deletes one entry from flat partition part; an entry no let holds is no
// error.
void rtidx_del_entry(Index *x, int part, const RtLRow &e);
