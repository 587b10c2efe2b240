// The table-function scan: see functscan.h.
#include "executor/functscan.h"

#include <cstring>

#include "executor/ejcreate_iface.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/plcoll_read_iface.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/ttype.h"
#include "types/var_obj.h"

FuncTScan::FuncTScan(MemCtx *ctx, Eval *value, int32_t type_id, int32_t udt_no, bool elem_kind, Eval **tgts, int n,
                     Eval *filt, uint16_t step, uint16_t input)
    : Scan(TAG_FUNCT_SCAN, static_cast<int32_t>(sizeof(FuncTScanState))),
      func_value(value),
      element_kind(elem_kind ? 1 : 0) {
  if (type_id == TID_VARRAY || type_id == TID_NTABLE || type_id == TID_OBJECT)
    func_value = make_udt_val(ctx, value, udt_no);
  targets = tgts;
  target_num = n;
  filter = filt;
  step_no = step;
  input_no = input;
}

void FuncTScan::free_row(FuncTScanState *s) const {
  Record *r = s->row();
  for (int i = 0; i < r->col_num && i < FUNCT_ROW_ROOM; i++) var_free(&r->cols[i]);
  std::memset(static_cast<void *>(r->cols), 0, sizeof(ZPVar) * FUNCT_ROW_ROOM);
  r->col_num = 0;
}

void FuncTScan::clear_values(FuncTScanState *s) const {
  if (!s->op.values) return;
  for (int i = 0; i < target_num; i++) {
    var_free(&s->op.values[i]);
    s->op.values[i] = ZPVar{};
  }
}

// The row record, or another record, becomes the thread's current values
// row; the serialized current row is cleared so that column references
// read the record.
bool FuncTScan::publish(char *ws, Record *rec) const {
  FuncTScanState *s = st(ws);
  s->cur = rec;
  Thd *thd = curr_thd();
  thd->cur_values = rec;
  cur_row().body = nullptr;
  return cond_holds(filter, ws);
}

void FuncTScan::object_row(FuncTScanState *s, PlsObj *obj) const {
  if (plcoll_reads.attr_count(obj) > FUNCT_ROW_ROOM) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  free_row(s);
  plcoll_reads.object_to_record(obj, s->row());
}

// Contract: frees a previous execution's cells and collection, then
// clears the state, allocates the target cells and clears the thread's
// current values row and serialized current row.
void FuncTScan::init(char *ws) {
  FuncTScanState *s = st(ws);
  if (s->coll) var_free_obj(s->coll);
  free_row(s);
  var_free(&s->scratch);
  values_free(s->op.values, target_num);
  std::memset(static_cast<void *>(s), 0, sizeof(FuncTScanState));
  s->op.values = values_alloc(target_num);
  curr_thd()->cur_values = nullptr;
  cur_row().body = nullptr;
}

// Contract: the value's object is taken over when the cell owns it, else
// deep-copied into the current memory context; NULL, or a value that
// holds no object, is no collection. The count: the members of a nested
// table or varray, 1 for an object, 0 for any other kind.
PlsObj *FuncTScan::eval_coll(char *ws, int32_t &kind, int32_t &count) const {
  ZPVar v{};
  kind = 0;
  count = 0;
  // The rows of a pipelined function arrive through the sink while it runs.
  void *pipe = plcoll_reads.pipe_open != nullptr ? plcoll_reads.pipe_open() : nullptr;
  try {
    compute_expr(func_value, &v, ws);
  } catch (...) {
    var_free(&v);
    if (pipe != nullptr) var_free_obj(plcoll_reads.pipe_close(pipe));
    throw;
  }
  PlsObj *piped = pipe != nullptr ? plcoll_reads.pipe_close(pipe) : nullptr;
  PlsObj *obj = piped;
  if (obj == nullptr) {
    if (var_is_null(&v) || !(v.flags & VAR_OBJECT) || !v.val.ptr) {
      var_free(&v);
      return nullptr;
    }
    obj = static_cast<PlsObj *>(v.val.ptr);
    if (v.flags2 & VAR2_OWNS_OBJ) {
      v.flags2 = static_cast<uint8_t>(v.flags2 & ~VAR2_OWNS_OBJ);
      v.flags = 0;
      v.val.ptr = nullptr;
    } else {
      obj = var_clone_obj(curr_mem(), obj);
    }
  }
  var_free(&v);
  try {
    kind = plcoll_reads.kind(obj);
    count = (kind == TID_NTABLE || kind == TID_VARRAY) ? plcoll_reads.count(obj) : kind == TID_OBJECT ? 1 : 0;
  } catch (...) {
    var_free_obj(obj);
    throw;
  }
  if (count < 0) count = 0;
  return obj;
}

// Contract: false at once after a constant filter that is not TRUE in this
// execution. The function is evaluated when no collection is held (a
// second begin without stop reuses it); the row record and the member
// position are reset. True when the collection has members.
bool FuncTScan::begin(char *ws) {
  FuncTScanState *s = st(ws);
  if (s->op.done) return false;
  s->op.rows = 0;
  if (const_guard(ws, filter)) return false;
  if (!s->coll) s->coll = eval_coll(ws, s->kind, s->count);
  free_row(s);
  s->index = 0;
  s->cur = nullptr;
  return s->count > 0;
}

// Contract: the row is counted first (the interrupt word is not read).
// Without a collection, after a constant guard, or when the members are
// used up, the target cells are cleared and false returned. A nested table
// or varray gives its existing members in index order, passing over those
// that do not exist, NULL members under the element kind and rows the
// filter refuses; an object gives its one row on the first call.
bool FuncTScan::next(char *ws) {
  FuncTScanState *s = st(ws);
  s->op.rows++;
  if (s->op.done || !s->coll) {
    clear_values(s);
    return false;
  }
  if (s->kind == TID_OBJECT) {
    if (s->index == 0) {
      s->index = 1;
      object_row(s, s->coll);
      if (publish(ws, s->row())) {
        eval_targets(ws);
        return true;
      }
    }
    clear_values(s);
    return false;
  }
  const bool ntab = s->kind == TID_NTABLE;
  while (s->index < s->count) {
    s->index++;
    if (!(ntab ? plcoll_reads.tab_member_exist(s->coll, s->index)
               : plcoll_reads.varray_member_exist(s->coll, s->index)))
      continue;
    Record *row = s->row();
    if (element_kind) {
      var_free(&s->scratch);
      s->scratch = ZPVar{};
      if (ntab)
        plcoll_reads.get_tab_member(s->coll, s->index, &s->scratch);
      else
        plcoll_reads.get_varray_member(s->coll, s->index, &s->scratch);
      if (var_is_null(&s->scratch)) continue;
      const bool is_obj = (s->scratch.flags & VAR_OBJECT) && s->scratch.val.ptr;
      const int32_t mk = is_obj ? plcoll_reads.kind(static_cast<PlsObj *>(s->scratch.val.ptr)) : 0;
      if (mk == TID_OBJECT || mk == TID_RECORD) {
        // An object's attributes or a record's fields are the row's columns
        // (a PL record is laid out unlike a row record: it is copied).
        object_row(s, static_cast<PlsObj *>(s->scratch.val.ptr));
      } else {
        free_row(s);
        row->col_num = 1;
        var_copy(&row->cols[0], &s->scratch);
      }
    } else {
      free_row(s);
      row->col_num = 1;
      if (ntab)
        plcoll_reads.get_tab_member(s->coll, s->index, &row->cols[0]);
      else
        plcoll_reads.get_varray_member(s->coll, s->index, &row->cols[0]);
    }
    if (!publish(ws, row)) continue;
    for (int i = 0; i < target_num; i++) var_set_null(&s->op.values[i]);
    eval_targets(ws);
    return true;
  }
  clear_values(s);
  return false;
}

// Contract: the collection goes (the next begin evaluates the function
// again), with the row record's and the scratch cell's values; the member
// position and the current row are reset, and the thread no longer reads
// this operator's record.
void FuncTScan::stop(char *ws) {
  FuncTScanState *s = st(ws);
  Thd *thd = curr_thd();
  if (s->cur && thd->cur_values == s->cur) thd->cur_values = nullptr;
  if (s->coll) var_free_obj(s->coll);
  s->coll = nullptr;
  s->count = 0;
  free_row(s);
  var_free(&s->scratch);
  s->scratch = ZPVar{};
  s->index = 0;
  s->cur = nullptr;
}

void FuncTScan::clean(char *ws) {
  FuncTScanState *s = st(ws);
  Thd *thd = curr_thd();
  if (s->cur && thd->cur_values == s->cur) thd->cur_values = nullptr;
  if (s->coll) var_free_obj(s->coll);
  s->coll = nullptr;
  free_row(s);
  var_free(&s->scratch);
  s->scratch = ZPVar{};
  values_free(s->op.values, target_num);
  s->index = 0;
  s->cur = nullptr;
}

// Contract (parallel run, see prun.h): the function is evaluated as begin
// does and one worker on this node reads the collection, which it then
// owns (freed here when the creation fails); the worker is started and
// produces: 1.
int FuncTScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                   int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  int32_t kind = 0, count = 0;
  PlsObj *coll = eval_coll(ws, kind, count);
  const PE me = local_pe();
  try {
    cre_local_functscan_ej(ws, query_id, step_no, static_cast<uint16_t>(aim_step), 0, input_no,
                           static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, target_num, targets,
                           filter, coll, element_kind != 0);
  } catch (...) {
    if (coll) var_free_obj(coll);
    throw;
  }
  eje_note(&start, me.node, step_no, 0);
  eje_note(producers, me.node, step_no, 0);
  return 1;
}
