// Trigger bodies: the stored CREATE TRIGGER text wrapped into a procedure
// with the trigger's fixed parameters, compiled as the trigger's owner, and
// run for a row or a statement with the row images as records.
#include "pl/pl_trig.h"

#include <cstring>

#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "catalog/trig_run.h"
#include "catalog/trigger.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "pl/pl_call.h"
#include "pl/pl_unit.h"
#include "pl/pls_obj.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace pl_trig_impl {
namespace {

const char *const kWrapperName = "Trig@@##";

// The CREATE TRIGGER statement of a stored text, parsed in the current
// context; 597 when the text holds none.
CreateTrigStmt *parse_trigger_text(const char *src) {
  List *stmts = src != nullptr ? parse_str(src, 0, 0) : nullptr;
  Node *first = stmts != nullptr ? static_cast<Node *>(lfirst(stmts)) : nullptr;
  if (first == nullptr || first->tag != T_CreateTrigStmt) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  return reinterpret_cast<CreateTrigStmt *>(first);
}

FuncArg *make_arg(const char *name, int mode, Node *type) {
  FuncArg *a = new_node<FuncArg>(T_FuncArg);
  a->name = mc_strdup(curr_mem(), name);
  a->in_out = mode;
  a->type = type;
  return a;
}

// The row type name of the target: schema-qualified, so that the wrapper
// resolves it whatever the compiling schema.
char *row_type_name(Table *target) {
  char *schema = get_schema_name(target->db_id, target->schema_id);
  size_t n = (schema != nullptr ? std::strlen(schema) : 0) + std::strlen(target->name) + 2;
  char *out = static_cast<char *>(mc_alloc0(curr_mem(), n));
  if (schema != nullptr)
    std::snprintf(out, n, "%s.%s", schema, target->name);
  else
    std::snprintf(out, n, "%s", target->name);
  return out;
}

// Contract: the wrapper procedure "Trig@@##": for a row trigger the new row
// (IN OUT) and the old row (IN) as records of the target's row type, named
// by the aliases or NEW and OLD; then INSERTING, UPDATING and DELETING
// (BOOLEAN, IN). The statement's declarations are the unit's; with a WHEN
// condition the block runs inside IF condition THEN ... END IF, so a
// condition that is not TRUE (NULL included) runs nothing. cond_only keeps
// the condition with an empty body (the check of the condition alone).
ProcDef *build_wrapper(CreateTrigStmt *s, Table *target, bool cond_only) {
  ProcDef *p = new_node<ProcDef>(T_ProcDef);
  p->name = mc_strdup(curr_mem(), kWrapperName);
  List *params = nullptr;
  if (s->row_level == TRIG_FOR_ROW) {
    char *type = row_type_name(target);
    params = lappend(params, make_arg(s->new_alias != nullptr ? s->new_alias : "NEW", ARG_IN_OUT,
                                      reinterpret_cast<Node *>(typenam_kind(TYPENAM_ROWTYPE, type))));
    params = lappend(params, make_arg(s->old_alias != nullptr ? s->old_alias : "OLD", ARG_IN,
                                      reinterpret_cast<Node *>(typenam_kind(TYPENAM_ROWTYPE, type))));
  }
  for (const char *flag : {"INSERTING", "UPDATING", "DELETING"})
    params = lappend(params, make_arg(flag, ARG_IN, reinterpret_cast<Node *>(typenam("BOOLEAN", -1))));
  p->params = params;
  p->declarations = cond_only ? nullptr : s->declarations;
  if (s->when_cond != nullptr) {
    List *inner = nullptr;
    if (!cond_only) inner = lappend(nullptr, pl_block(s->body, s->handlers));
    p->body = lappend(nullptr, pl_if(s->when_cond, inner, nullptr, nullptr));
  } else if (!cond_only) {
    p->body = s->body;
    p->handlers = s->handlers;
  }
  return p;
}

// The target's columns behind the record fields (its columns less the
// deleted ones, as the row type has them).
void map_row_cols(Trigger *tr, Table *target) {
  tr->row_cols = static_cast<int32_t *>(mc_alloc0(tr->mem, sizeof(int32_t) * static_cast<size_t>(target->field_num + 1)));
  tr->row_col_num = 0;
  for (int i = 0; i < target->field_num; i++)
    if (!target->fields[i].deleted) tr->row_cols[tr->row_col_num++] = i;
}

// Compiles the wrapper as the trigger's owner in its schema; the thread's
// user and schema are put back however it ends.
Procedure *compile_wrapper(Trigger *tr, ProcDef *def) {
  RoutineOwner owner{tr->trig_id, tr->db_id, tr->schema_id, tr->owner_id, tr->name};
  Thd *t = curr_thd();
  const int32_t user = t->user_id, schema = t->schema_id;
  struct Back {
    Thd *t;
    int32_t user, schema;
    ~Back() {
      t->user_id = user;
      t->schema_id = schema;
    }
  } back{t, user, schema};
  t->user_id = tr->owner_id;
  t->schema_id = tr->schema_id;
  return pl_compile_routine(def, tr->define, &owner, tr->mem);
}

void compile_trigger(Trigger *tr, Table *target) {
  ProcDef *def;
  {
    CurrMemScope scope(tr->mem);
    def = build_wrapper(parse_trigger_text(tr->define), target, false);
    map_row_cols(tr, target);
  }
  Procedure *p = compile_wrapper(tr, def);
  if (tr->body != nullptr) pl_free_routine(tr->body);
  tr->body = p;
  tr->depends = p->depends;
}

bool check_trigger_cond(Trigger *tr, Table *target) {
  BinMem *m = create_bin_mem(curr_mem(), 4096, true, 0);
  struct Drop {
    BinMem *m;
    ~Drop() { destroy_mem_ctx(&m->head); }
  } drop{m};
  Thd *t = curr_thd();
  ParseErr *saved = t->parse_errs, *saved_tail = t->parse_errs_tail;
  t->parse_errs = t->parse_errs_tail = nullptr;
  bool ok = true;
  try {
    ProcDef *def;
    {
      CurrMemScope scope(&m->head);
      def = build_wrapper(parse_trigger_text(tr->define), target, true);
    }
    Trigger probe = *tr;
    probe.mem = &m->head;
    pl_free_routine(compile_wrapper(&probe, def));
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) {
      t->parse_errs = saved;
      t->parse_errs_tail = saved_tail;
      throw;
    }
    ok = false;
  }
  t->parse_errs = saved;
  t->parse_errs_tail = saved_tail;
  if (!ok) {
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
  }
  return ok;
}

void set_bool_cell(ZPVar *v, bool b) {
  std::memset(static_cast<void *>(v), 0, sizeof *v);
  v->len = 1;
  v->flags = VAR_NOTNULL;
  v->val.bytes[0] = b ? 1 : 0;
}

// Rows of up to this many columns get their records on the stack of the
// run; wider ones allocate theirs.
constexpr int kStackRecCols = 32;

// The record of one row image for one run of a body: its fields hold copies
// of the row's mapped columns (all NULL without a row). The record lives in
// the object's own room when the row fits, else it is allocated; the cell
// that passes it to the body shows it without owning it, so whatever the
// body does with that cell (assign a whole record to it, set it NULL) the
// record itself is released here, with the buffers of its fields, however
// the run ends. A statement trigger has no row images: an unused object
// holds no record.
class RowImage {
 public:
  RowImage(const Trigger *tr, const Record *row, bool used) {
    if (!used) return;
    const int n = tr->row_col_num;
    if (n <= kStackRecCols) {
      std::memset(room_, 0, sizeof(PlsRec) + sizeof(ZPVar) * static_cast<size_t>(n));
      rec_ = reinterpret_cast<PlsRec *>(room_);
      rec_->kind = PLS_RECORD;
      rec_->count = static_cast<int16_t>(n);
    } else {
      rec_ = make_pls_record(n, false);
      allocated_ = true;
    }
    if (row != nullptr)
      for (int k = 0; k < n; k++) {
        const int c = tr->row_cols[k];
        if (c < row->col_num && !var_is_null(&row->cols[c]))
          pls_copy_cell(curr_mem(), &rec_->fields[k], &row->cols[c], false);
      }
  }
  ~RowImage() {
    if (rec_ == nullptr) return;
    if (allocated_) {
      free_obj(reinterpret_cast<PlsObj *>(rec_));
      return;
    }
    for (int k = 0; k < rec_->count; k++) pls_release_cell(&rec_->fields[k]);
  }
  RowImage(const RowImage &) = delete;
  RowImage &operator=(const RowImage &) = delete;

  // cell shows the record (a view: the cell does not own it).
  void show_in(ZPVar *cell) {
    std::memset(static_cast<void *>(cell), 0, sizeof *cell);
    pls_set_cell(cell, reinterpret_cast<PlsObj *>(rec_), false);
    cell->flags2 = 0;
  }

 private:
  alignas(ZPVar) unsigned char room_[sizeof(PlsRec) + sizeof(ZPVar) * kStackRecCols];
  PlsRec *rec_ = nullptr;
  bool allocated_ = false;
};

// Contract: the arguments of the wrapper in order; the body runs with the
// owner's rights; after a BEFORE row trigger the fields of NEW (the record
// the body's NEW cell shows at its end) go back into the row that is
// written. The argument cells and the row records are released however the
// run ends.
void run_body(Trigger *tr, Record *new_rec, Record *old_rec, int event) {
  const bool row = tr->level == TRIG_LEVEL_ROW;
  // Declared before the argument cells, so that they go after the cells
  // that show them.
  RowImage new_img(tr, new_rec, row), old_img(tr, old_rec, row);
  ZPVar args[5];
  std::memset(static_cast<void *>(args), 0, sizeof args);
  int n = 0;
  struct Release {
    ZPVar *a;
    int *n;
    ~Release() {
      for (int i = 0; i < *n; i++) pls_release_cell(&a[i]);
    }
  } release{args, &n};
  if (row) {
    new_img.show_in(&args[n++]);
    old_img.show_in(&args[n++]);
  }
  set_bool_cell(&args[n++], (event & TRIG_EV_INSERT) != 0);
  set_bool_cell(&args[n++], (event & TRIG_EV_UPDATE) != 0);
  set_bool_cell(&args[n++], (event & TRIG_EV_DELETE) != 0);
  pl_run_routine(tr->body, args, n, nullptr, 0);
  if (row && new_rec != nullptr && (tr->timing & TRIG_TM_BEFORE)) {
    PlsObj *o = var_pls_obj(&args[0]);
    if (o == nullptr || o->kind != PLS_RECORD) return;
    auto *r = reinterpret_cast<PlsRec *>(o);
    for (int k = 0; k < tr->row_col_num && k < r->count; k++) {
      int c = tr->row_cols[k];
      if (c >= new_rec->col_num) continue;
      ZPVar *f = &r->fields[k];
      if (var_is_null(f))
        var_set_null(&new_rec->cols[c]);
      else
        var_copy(&new_rec->cols[c], f);
    }
  }
}

void free_body(Procedure *p) { pl_free_routine(p); }

}  // namespace
}  // namespace pl_trig_impl

void install_pl_trigger_calls() {
  using namespace pl_trig_impl;
  trig_calls = {compile_trigger, free_body, check_trigger_cond};
  trig_body_fn = run_body;
}
