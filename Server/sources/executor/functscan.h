// The table-function scan: the rows of a procedural-language collection.
//
// FuncTScan evaluates its function value once per execution (again after
// each stop) and turns the collection into rows: each existing member of a
// nested table or varray, in index order, or the one object. With the
// element kind set every member supplies the row's columns (an object its
// attributes, a record itself) and a NULL member gives no row; with it
// clear each member is the row's only column. The row is published as the
// thread's current values record (the serialized current row cleared), the
// filter decides, and the targets are computed over it. In a parallel plan
// one worker on this node reads the evaluated collection.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "storage/record.h"
#include "types/zpvar.h"

struct MemCtx;
struct PlsObj;

enum : int32_t { TAG_FUNCT_SCAN = 843 };

// The cells of the row record: a single value, or an object's attributes.
enum { FUNCT_ROW_ROOM = 64 };

struct FuncTScanState {
  OpState op;
  PlsObj *coll;      // the evaluated collection, owned; null when none
  int32_t count;     // its members (1 for an object, 0 when none)
  int32_t index;     // the member last visited, from 1; 0 before the first
  Record *cur;       // the current row, or null
  int32_t kind;      // the collection's kind
  int32_t pad_;
  ZPVar scratch;     // a member read with the element kind set
  // The row record: a Record header and FUNCT_ROW_ROOM cells.
  alignas(ZPVar) char row_buf[sizeof(Record) + sizeof(ZPVar) * FUNCT_ROW_ROOM];
  Record *row() { return reinterpret_cast<Record *>(row_buf); }
};

class FuncTScan : public Scan {
 public:
  // value: the planned expression of the table function, of type type_id;
  // a varray, nested table or object type is read through a user-defined
  // value node of type number udt_no. element_kind: each member supplies
  // the row's columns.
  FuncTScan(MemCtx *ctx, Eval *value, int32_t type_id, int32_t udt_no, bool element_kind, Eval **tgts, int n,
            Eval *filt, uint16_t step, uint16_t input);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  FuncTScanState *st(char *ws) const { return state<FuncTScanState>(ws); }

  Eval *func_value;
  uint8_t element_kind;

 private:
  // Evaluates the function value into an owned collection and its member
  // count (null and 0 for NULL or a value that is no collection).
  PlsObj *eval_coll(char *ws, int32_t &kind, int32_t &count) const;
  // Frees the cells of the row record and empties it.
  void free_row(FuncTScanState *s) const;
  // Clears every target value cell (owned buffers and objects freed).
  void clear_values(FuncTScanState *s) const;
  // Publishes rec as the current row; the filter's verdict.
  bool publish(char *ws, Record *rec) const;
  // Copies an object's attributes into the row record (245 when it has
  // more than the record holds).
  void object_row(FuncTScanState *s, PlsObj *obj) const;
};
