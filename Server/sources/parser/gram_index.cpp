// Builders of the index, view, sequence and trigger statement trees.
#include "parser/gram_index.h"

#include <cstring>

#include "frame/memctx.h"
#include "parser/gram_build.h"
#include "parser/gram_pl.h"
#include "parser/lexer.h"

namespace {

// Turns the parsed clauses of index, view, sequence and trigger statements into their tree nodes.
// Optional clauses are first gathered in small records, which the final builders unpack into the
// statement; a null record leaves the matching fields at their defaults. Memory comes from the
// current context, and names, lists and subtrees are linked rather than copied. Triggers take two
// steps: the header is built first, then trig_take_block attaches the body, using the row aliases
// stored by the first step and the thread's parameter table.
template <class T>
T *new_rec() {
  // Zeroed memory matters here: idx_ft_merge reads a null or 0 field as an option that was not
  // given.
  return static_cast<T *>(mc_alloc0(curr_mem(), sizeof(T)));
}

// Changes ASCII letters alone, as in 'p' (112) to 'P' (80); bytes of multi-byte characters pass
// through as they are.
int ascii_upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

}  // namespace

// ---- indexes --------------------------------------------------------------------------

IndexElem *idx_elem(char *column, List *args, int descending) {
  IndexElem *e = new_node<IndexElem>(T_IndexElem);
  e->column = column;
  e->args = args;
  e->descending = descending;
  return e;
}

FtIdxOpts *idx_ft_item(char *vocable_table, char *filter, char *lexer, int every_n) {
  FtIdxOpts *o = new_rec<FtIdxOpts>();
  o->vocable_table = vocable_table;
  o->filter = filter;
  o->lexer = lexer;
  o->every_n = every_n;
  return o;
}

// Folds one parsed option into the collected set, in place. A field that is null or 0 in item
// keeps the earlier value, and a repeated option takes the later one: every_n 5 followed by an
// item with 0 stays 5, followed by 8 becomes 8.
FtIdxOpts *idx_ft_merge(FtIdxOpts *opts, const FtIdxOpts *item) {
  if (item->vocable_table) opts->vocable_table = item->vocable_table;
  if (item->filter) opts->filter = item->filter;
  if (item->lexer) opts->lexer = item->lexer;
  if (item->every_n) opts->every_n = item->every_n;
  return opts;
}

IdxPartiSpec *idx_parti_spec(int scope, Node *partitioning, Node *subpartitioning) {
  // allocated as a tagged record whose first word then holds the scope
  IdxPartiSpec *p = reinterpret_cast<IdxPartiSpec *>(newNode(sizeof(IdxPartiSpec), T_IdxPartiSpec));
  // This overwrites the node tag, so the record can no longer be recognised with is_a and must be
  // handled by its static type.
  p->scope = scope;
  p->partitioning = partitioning;
  p->subpartitioning = subpartitioning;
  return p;
}

// Undoes the packing of parallel_pair: PARALLEL 4, 2 arrives as 0x00020004, giving 4 here and 2
// from idx_parallel_high. For -1, the degree-less PARALLEL, the halves are 65535 and -1.
int32_t idx_parallel_low(int32_t parallel_opt) {
  return static_cast<int32_t>(static_cast<uint32_t>(parallel_opt) & 0xFFFFu);
}

// The shift is done unsigned to bring down the top half without sign bits; the int16_t cast then
// restores the sign, so 0xFFFF reads as -1.
int32_t idx_parallel_high(int32_t parallel_opt) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(parallel_opt) >> 16));
}

IndexStmt *idx_make(uint8_t unique, uint8_t if_not_exists, char *index, char *table, List *keys,
                    char *index_type, const FtIdxOpts *ft, const IdxPartiSpec *parti, uint8_t online,
                    int32_t parallel_opt, int32_t wait) {
  IndexStmt *s = new_node<IndexStmt>(T_IndexStmt);
  s->unique = unique;
  s->if_not_exists = if_not_exists;
  s->index = index;
  s->table = table;
  s->keys = keys;
  s->index_type = index_type;
  // Without full-text options these fields keep the zeros from allocation. The values are copied
  // out, so the statement does not refer to the ft record later.
  if (ft) {
    s->vocable_table = ft->vocable_table;
    s->filter = ft->filter;
    s->lexer = ft->lexer;
    s->every_n = ft->every_n;
  }
  // The scope is written even without a partition clause, so that a reader can test it before
  // looking at the two partition trees.
  s->parti_scope = parti ? parti->scope : IDX_PARTI_NONE;
  if (parti) {
    s->partitioning = parti->partitioning;
    s->subpartitioning = parti->subpartitioning;
  }
  s->online = online;
  s->parallel = idx_parallel_low(parallel_opt);
  s->parallel2 = idx_parallel_high(parallel_opt);
  s->wait = wait;
  return s;
}

AlterIndexStmt *idx_alter(int kind, char *index, int32_t wait) {
  AlterIndexStmt *s = new_node<AlterIndexStmt>(T_AlterIndexStmt);
  s->alter_kind = kind;
  s->index = index;
  s->wait = wait;
  return s;
}

ReindexStmt *idx_reindex(int kind, char *name, char *partition, uint8_t force, uint8_t fast,
                         uint8_t online, int32_t parallel_opt, int32_t wait) {
  ReindexStmt *s = new_node<ReindexStmt>(T_ReindexStmt);
  s->reindex_kind = kind;
  s->name = name;
  s->partition = partition;
  s->force = force;
  s->fast = fast;
  s->online = online;
  s->parallel = idx_parallel_low(parallel_opt);
  s->parallel2 = idx_parallel_high(parallel_opt);
  s->wait = wait;
  return s;
}

// ---- views ----------------------------------------------------------------------------

ViewStmt *view_make(int create_mode, uint8_t if_not_exists, char *view, List *columns, Node *query,
                    int view_option, char *comment) {
  ViewStmt *s = new_node<ViewStmt>(T_ViewStmt);
  s->create_mode = create_mode;
  s->if_not_exists = if_not_exists;
  s->view = view;
  s->columns = columns;
  s->query = query;
  s->view_option = view_option;
  s->comment = comment;
  return s;
}

SelectStmt *view_join_select(Node *join) {
  SelectStmt *s = new_node<SelectStmt>(T_SelectStmt);
  s->target_list = lappend(nullptr, star_target());
  s->from_list = lappend(nullptr, join);
  return s;
}

// The alias is stored in the node itself, so the same join pointer is returned. A node that is
// neither a join nor a subquery comes back unchanged and the alias is dropped.
Node *view_join_alias(Node *join, Node *alias) {
  AliasNode *a = reinterpret_cast<AliasNode *>(alias);
  if (is_a(join, T_JoinNode))
    reinterpret_cast<JoinNode *>(join)->alias = a;
  else if (is_a(join, T_SubQryNode))
    reinterpret_cast<SubQryNode *>(join)->alias = a;
  return join;
}

// ---- sequences ------------------------------------------------------------------------

SeqOption *seq_option(int code, char *value) {
  SeqOption *o = new_rec<SeqOption>();
  // Stored in one byte, so an option code has to lie within 0 to 255.
  o->code = static_cast<uint8_t>(code);
  o->value = value;
  return o;
}

// ---- triggers -------------------------------------------------------------------------

TriggerEvent *trig_event(int events, List *columns) {
  TriggerEvent *e = new_node<TriggerEvent>(T_TriggerEvent);
  e->events = events;
  e->columns = columns;
  return e;
}

TriggerEvent *trig_events_add(TriggerEvent *events, const TriggerEvent *one, const TokLoc &loc) {
  // Events are bits, so a shared bit means that an event was named twice: 1 joined with 2 gives 3,
  // and adding 2 again is reported.
  if (events->events & one->events) GRAM_ERR(loc, ERR_TRIG_EVENT_REPEAT);
  events->events |= one->events;
  // the new columns are copied, so that the one event's list stays its own
  foreach_cell(c, one->columns) events->columns = lappend(events->columns, lfirst(c));
  return events;
}

TriggerRefAlias *trig_ref_alias(char *new_alias, char *old_alias) {
  TriggerRefAlias *a = new_node<TriggerRefAlias>(T_TriggerRefAlias);
  a->new_alias = new_alias;
  a->old_alias = old_alias;
  return a;
}

namespace {
// Sets what table and logon triggers have in common; the two callers add the object class, timing
// and events.
CreateTrigStmt *trig_new(int create_mode, uint8_t if_not_exists, char *trigger, char *comment) {
  CreateTrigStmt *s = new_node<CreateTrigStmt>(T_CreateTrigStmt);
  s->create_mode = create_mode;
  // The field is a plain char *, but it points to a string literal here, so it must not be written
  // through or freed. The same holds for object_class below.
  s->language = const_cast<char *>("PLSQL");
  s->if_not_exists = if_not_exists;
  s->trigger = trigger;
  s->comment = comment;
  return s;
}
}  // namespace

CreateTrigStmt *trig_make(int create_mode, uint8_t if_not_exists, char *trigger, int timing,
                          const TriggerEvent *events, char *table, const TriggerRefAlias *alias,
                          int row_level, Node *when_cond, char *comment) {
  CreateTrigStmt *s = trig_new(create_mode, if_not_exists, trigger, comment);
  s->object_class = const_cast<char *>("TABLE_OR_VIEW");
  s->table = table;
  s->timing = timing;
  if (events) {
    s->events = events->events;
    s->update_cols = events->columns;
  }
  if (alias) {
    s->new_alias = alias->new_alias;
    s->old_alias = alias->old_alias;
  }
  s->row_level = row_level;
  s->when_cond = when_cond;
  return s;
}

// A logon trigger has no table, update columns, row aliases or WHEN condition, and those fields
// stay zero.
CreateTrigStmt *trig_make_logon(int create_mode, uint8_t if_not_exists, char *trigger, char *comment) {
  CreateTrigStmt *s = trig_new(create_mode, if_not_exists, trigger, comment);
  s->object_class = const_cast<char *>("DATABASE");
  s->timing = TRIG_AFTER;
  s->events = TRIG_LOGON;
  return s;
}

// Call this after trig_make has stored the aliases and while the thread's parameter table still
// describes this body; otherwise the wrong names, or none, are converted.
void trig_take_block(CreateTrigStmt *s, List *declarations, Node *block) {
  // :NEW and :OLD (or the REFERENCING names) are the body's row
  // parameters, not client parameters: they become plain names, which the
  // body's compile resolves to the row records in PL and in its SQL alike.
  const char *nw = s->new_alias != nullptr ? s->new_alias : "NEW";
  const char *od = s->old_alias != nullptr ? s->old_alias : "OLD";
  ParamNumbering &p = parse_thd_state()->params;
  for (int k = 0; k < p.n_counted; k++) {
    Ident *i = p.counted[k];
    if (i == nullptr || i->part_kind != IDENT_PARAM || i->name == nullptr) continue;
    if (gram_name_eq(i->name, nw) || gram_name_eq(i->name, od)) {
      // The Ident is changed in place, so the body tree that points to it sees a plain name. The
      // table's slots and n_counted are left alone, which keeps the positions of the other
      // parameters.
      i->part_kind = IDENT_NAME;
      i->param_no = 0;
    }
  }
  // Stored before the null test below, so declarations are kept even when there is no block.
  s->declarations = declarations;
  auto *b = reinterpret_cast<StmtBlock *>(block);
  if (b == nullptr) return;
  s->body = b->stmts;
  s->handlers = b->handlers;
  // Detaches the handlers from the block, so that they are reachable through the trigger alone and
  // not handled twice.
  b->handlers = nullptr;
}

// END P and END S.P both close a trigger named S.P; the tail is compared
// without looking for a name boundary.
void trig_check_end_name(const char *trigger, const char *end_name, const TokLoc &loc) {
  if (end_name == nullptr) return;
  size_t n = std::strlen(trigger), m = std::strlen(end_name);
  // Also guards the loop: when the END name is longer, same starts false and n - m, which would
  // wrap around, is never used. For S.P closed by P, n is 3 and m is 1, so index 2 alone is
  // compared.
  bool same = m <= n;
  for (size_t i = 0; same && i < m; ++i)
    same = ascii_upper(static_cast<unsigned char>(trigger[n - m + i])) ==
           ascii_upper(static_cast<unsigned char>(end_name[i]));
  if (!same) GRAM_ERR(loc, ERR_END_NAME_TRIG, trigger, end_name);
}
