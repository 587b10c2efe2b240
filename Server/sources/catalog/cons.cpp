// Constraint records: letters, the definition-text reader, list publication
// and release. See cons.h.
#include "catalog/cons.h"

#include <pthread.h>

#include <strings.h>

#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/table.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "parser/nodes.h"

namespace {

// Serialises every change of the cell links of constraint lists; readers
// take no lock.
pthread_mutex_t list_lock = PTHREAD_MUTEX_INITIALIZER;

bool is_paren(const char *tok, bool quoted, char c) { return !quoted && tok[0] == c && tok[1] == 0; }

}  // namespace

char fk_action_letter(int code) {
  switch (code) {
    case 0: return FK_NO_ACTION;
    case 1: return FK_RESTRICT;
    case 2: return FK_CASCADE;
    case 4: return FK_SET_NULL;
    case 8: return FK_SET_DEFAULT;
    default: return 0;
  }
}

char fk_match_letter(const char *text) {
  if (text == nullptr) return 'U';
  if (strcasecmp(text, "FULL") == 0) return 'F';
  if (strcasecmp(text, "PARTIAL") == 0) return 'P';
  return 'U';
}

const char *next_quoted_token(const char *text, int *pos, char *buf, bool *quoted) {
  const char *p = text + *pos;
  char *w = buf;
  *quoted = false;
  if (*p == '(' || *p == ')') {
    *w++ = *p++;
  } else {
    if (*p == ',') p++;
    if (*p == '"') {
      *quoted = true;
      p++;
      while (*p != 0) {
        if (*p == '"') {
          if (p[1] != '"') {
            p++;
            break;
          }
          p++;
        }
        *w++ = *p++;
      }
    } else {
      while (*p != 0 && *p != ',') *w++ = *p++;
    }
  }
  *w = 0;
  *pos = static_cast<int>(p - text);
  return w == buf ? nullptr : buf;
}

const char *next_token(char *text, int *pos, char *buf) {
  bool quoted;
  return next_quoted_token(text, pos, buf, &quoted);
}

// Contract: counts the first list up to its first ")" (bare parentheses
// only), resolves its names in t1 and, with t2, the second list's names in
// t2. Both lists must name real columns, and with t2 the second list must
// hold exactly as many names as the first: a shorter one would leave zeros
// that read as column 0, a longer one names columns that match nothing.
int parse_fk_fields(MemCtx *ctx, Table *t1, Table *t2, char *text, int **cols1, int **cols2) {
  *cols1 = nullptr;
  *cols2 = nullptr;
  if (text == nullptr) return 0;
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), std::strlen(text) + 1));
  int pos = 0, count = 0;
  bool quoted;
  for (const char *tok; (tok = next_quoted_token(text, &pos, buf, &quoted)) != nullptr;) {
    if (is_paren(tok, quoted, ')')) break;
    if (!is_paren(tok, quoted, '(')) count++;
  }
  if (count == 0) {
    mc_free(buf);
    return 0;
  }
  int *a = static_cast<int *>(mc_alloc0(ctx, sizeof(int) * static_cast<size_t>(count + 1)));
  int *b = static_cast<int *>(mc_alloc0(ctx, sizeof(int) * static_cast<size_t>(count + 1)));
  bool ok = true;
  pos = 0;
  int n = 0;
  for (const char *tok; (tok = next_quoted_token(text, &pos, buf, &quoted)) != nullptr;) {
    if (is_paren(tok, quoted, '(')) continue;
    if (is_paren(tok, quoted, ')')) break;
    a[n] = get_field_no(t1, tok);
    if (a[n] < 0) ok = false;
    n++;
  }
  if (ok && t2 != nullptr) {
    int m = 0;
    for (const char *tok; (tok = next_quoted_token(text, &pos, buf, &quoted)) != nullptr;) {
      if (is_paren(tok, quoted, '(')) continue;
      if (is_paren(tok, quoted, ')')) break;
      if (m == count) {
        ok = false;
        break;
      }
      b[m] = get_field_no(t2, tok);
      if (b[m] < 0) ok = false;
      m++;
    }
    if (m != count) ok = false;
  }
  mc_free(buf);
  if (!ok) {
    mc_free(a);
    mc_free(b);
    return 0;
  }
  *cols1 = a;
  *cols2 = b;
  return count;
}

// ---- lists ----------------------------------------------------------------------------

void cons_publish(Table *t, MemCtx *ctx, Constraint *c) {
  auto *cell = static_cast<List *>(mc_alloc(ctx, sizeof(List)));
  cell->next = nullptr;
  cell->tail = nullptr;
  cell->data.ptr = c;
  MutexGuard g(&list_lock);
  List *first = t->constraints;
  if (first == nullptr) {
    cell->tail = cell;
    __atomic_store_n(&t->constraints, cell, __ATOMIC_RELEASE);
    return;
  }
  List *last = first->tail;
  __atomic_store_n(&last->next, cell, __ATOMIC_RELEASE);
  first->tail = cell;
}

bool cons_unlink(Table *t, Constraint *c) {
  MutexGuard g(&list_lock);
  List *prev = nullptr;
  for (List *cell = t->constraints; cell != nullptr; prev = cell, cell = cell->next) {
    if (lfirst(cell) != c) continue;
    List *first = t->constraints;
    if (prev == nullptr) {
      List *rest = cell->next;
      if (rest != nullptr) rest->tail = first->tail;
      __atomic_store_n(&t->constraints, rest, __ATOMIC_RELEASE);
    } else {
      __atomic_store_n(&prev->next, cell->next, __ATOMIC_RELEASE);
      if (first->tail == cell) first->tail = prev;
    }
    return true;
  }
  return false;
}

// ---- release ------------------------------------------------------------------------

void free_constraint(Constraint *c) {
  if (c == nullptr) return;
  switch (c->kind) {
    case CONS_FKEY:
      mc_free(fkey_of(c)->ref_cols);
      mc_free(fkey_of(c)->cols);
      break;
    case CONS_REFKEY:
      mc_free(refkey_of(c)->keys);
      mc_free(refkey_of(c)->ref_cols);
      break;
    case CONS_CHECK: mc_free(check_of(c)->cols); break;
    default: return;
  }
  c->kind = 0;
  mc_free(c);
}

void free_constraints(Table *t) {
  List *l;
  {
    MutexGuard g(&list_lock);
    l = t->constraints;
    t->constraints = nullptr;
  }
  while (l != nullptr) {
    List *next = l->next;
    free_constraint(static_cast<Constraint *>(lfirst(l)));
    mc_free(l);
    l = next;
  }
}

void remove_fkey_cons(Table *t, int table_id) {
  foreach_cell(cell, t->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c->kind != CONS_REFKEY || refkey_of(c)->ref_table_id != table_id) continue;
    if (cons_unlink(t, c)) free_constraint(c);
    return;
  }
}

// Contract: only cached tables are touched for the foreign keys; nothing is
// freed (readers may stand on the records).
void remove_index_cons(Table *t, Index *x) {
  if (t == nullptr || x == nullptr) return;
  foreach_cell(cell, t->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c->kind == CONS_UNIQUE && ukey_of(c)->index == x) {
      cons_unlink(t, c);
      break;
    }
  }
  foreach_cell(cell, t->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c->kind != CONS_REFKEY) continue;
    const int child_id = refkey_of(c)->ref_table_id;
    ZPDBObj *o = child_id == t->obj_id ? t : cache_get_obj(t->db_id, child_id);
    if (o == nullptr || o->obj_type != OBJ_TABLE) continue;
    foreach_cell(fc, static_cast<Table *>(o)->constraints) {
      auto *f = static_cast<Constraint *>(lfirst(fc));
      if (f->kind == CONS_FKEY && fkey_index(fkey_of(f)) == x)
        __atomic_store_n(&fkey_of(f)->ref_index, static_cast<Index *>(nullptr), __ATOMIC_RELEASE);
    }
  }
}

// Contract: only cached tables are touched, and nothing is freed: a
// statement on the other table may be reading the record. A parent's kind 2
// record for t becomes unlinked; a child's kind 1 record that refers to t
// loses its index (t's memory) and is linked again at its next check.
void unlink_table_constraints(Table *t) {
  foreach_cell(cell, t->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    int other = c->kind == CONS_FKEY ? fkey_of(c)->ref_table_id : c->kind == CONS_REFKEY ? refkey_of(c)->ref_table_id : 0;
    if (other <= 0 || other == t->obj_id) continue;
    ZPDBObj *o = cache_get_obj(t->db_id, other);
    if (o == nullptr || o->obj_type != OBJ_TABLE) continue;
    auto *ot = static_cast<Table *>(o);
    if (ot == t) continue;
    foreach_cell(oc, ot->constraints) {
      auto *x = static_cast<Constraint *>(lfirst(oc));
      if (c->kind == CONS_FKEY && x->kind == CONS_REFKEY && refkey_of(x)->ref_table_id == t->obj_id) {
        __atomic_store_n(&refkey_of(x)->unlinked, 1, __ATOMIC_RELEASE);
      } else if (c->kind == CONS_REFKEY && x->kind == CONS_FKEY && fkey_of(x)->ref_table_id == t->obj_id) {
        __atomic_store_n(&fkey_of(x)->ref_index, static_cast<Index *>(nullptr), __ATOMIC_RELEASE);
      }
    }
  }
}
