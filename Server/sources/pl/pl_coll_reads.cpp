// The collection reads of the table-function scan (executor/
// plcoll_read_iface.h) over the PL composite values: the kind, the member
// count of nested tables and varrays (their highest index, deleted members
// below it included), whether a member exists, a borrowed view of a member,
// and the members of an object or record copied as views into a row record.
#include <cstring>

#include "executor/plcoll_read_iface.h"
#include "frame/error.h"
#include "pl/pl_coll_reads.h"
#include "pl/pls_coll.h"
#include "storage/record.h"

namespace {

int32_t cr_kind(const PlsObj *o) { return pls_kind(o); }

int32_t cr_count(const PlsObj *o) {
  switch (pls_kind(o)) {
    case PLS_NTABLE: return reinterpret_cast<const PlsTab *>(o)->last;
    case PLS_VARRAY: return reinterpret_cast<const PlsVarray *>(o)->last;
    default: return 0;
  }
}

bool cr_tab_exist(PlsObj *c, int32_t i) {
  return pls_kind(c) == PLS_NTABLE && tab_member_exist(reinterpret_cast<PlsTab *>(c), i);
}
bool cr_varray_exist(PlsObj *c, int32_t i) {
  return pls_kind(c) == PLS_VARRAY && varray_member_exist(reinterpret_cast<PlsVarray *>(c), i);
}

// A view of a member: its length, flags and value word, never its buffer
// or ownership, so releasing the view frees nothing of the collection.
void cr_view(ZPVar *out, const ZPVar *cell) {
  std::memset(static_cast<void *>(out), 0, sizeof(ZPVar));
  out->len = cell->len;
  out->flags = cell->flags;
  out->val = cell->val;
}

void cr_tab_member(PlsObj *c, int32_t i, ZPVar *out) {
  if (!cr_tab_exist(c, i)) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  cr_view(out, pls_tab_slot(reinterpret_cast<PlsTab *>(c), i));
}
void cr_varray_member(PlsObj *c, int32_t i, ZPVar *out) {
  if (!cr_varray_exist(c, i)) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  cr_view(out, pls_varray_slot(reinterpret_cast<PlsVarray *>(c), i));
}

int32_t cr_attr_count(const PlsObj *o) {
  switch (pls_kind(o)) {
    case PLS_OBJECT: return reinterpret_cast<const PlsObject *>(o)->count;
    case PLS_RECORD: return reinterpret_cast<const PlsRec *>(o)->count;
    default: return 0;
  }
}

// The members of an object or a record as views into rec's cells.
void cr_to_record(PlsObj *o, Record *rec) {
  const int32_t n = cr_attr_count(o);
  rec->col_num = static_cast<int16_t>(n);
  if (pls_kind(o) == PLS_OBJECT) {
    auto *obj = reinterpret_cast<PlsObject *>(o);
    for (int32_t i = 0; i < n; i++) cr_view(&rec->cols[i], obj->attrs[i]);
  } else {
    auto *r = reinterpret_cast<PlsRec *>(o);
    for (int32_t i = 0; i < n; i++) cr_view(&rec->cols[i], &r->fields[i]);
  }
}

}  // namespace

void pl_install_coll_reads() {
  plcoll_reads = PlCollReads{cr_kind,        cr_count,         cr_tab_exist,  cr_varray_exist,
                             cr_tab_member,  cr_varray_member, cr_attr_count, cr_to_record,
                             nullptr,        nullptr};
  pl_install_pipe_sink();
}
