// The function registry: the built-in functions of every type module, sorted
// by name at boot, numbered, and resolved by name and argument types.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast.h"
#include "types/reg_index.h"
#include "types/registry.h"
#include "types/resolve_hooks.h"
#include "types/type_errors.h"
#include "types/type_table.h"

Method **buildin_mthds;
int buildin_mthd_num;

namespace {

RegNameIndex mthd_index;
const char **mthd_names;

const char *mthd_name_of(const void *r) { return static_cast<const Method *>(r)->name; }

int listed_params(const Method *m) {
  int n = 0;
  for (const MthdParam *p = m->params; p; p = p->next) ++n;
  return n;
}

// The score of a candidate for the argument types, or 0 when it does not
// accept them.
int score_method(const Method *m, TType *const *args, int nargs) {
  bool defaults = (m->options & MTHD_DEFAULTS) != 0;
  if (!m->params) return nargs == 0 ? 1 : 0;
  int listed = listed_params(m);
  if (defaults ? nargs > listed : nargs != listed) return 0;
  if (nargs == 0) return 0;
  int score = defaults ? 0 : 1;
  const MthdParam *p = m->params;
  for (int i = 0; i < nargs && p; ++i, p = p->next) {
    TType *pt = p->type;
    if (!pt) return 0;
    TType *a = args[i];
    int32_t aid = a ? a->type_id : 0;
    if (aid == pt->type_id) {
      score += 100;
    } else if (tid_is_array(aid)) {
      score += pt->type_id == TID_ARRAY ? 100 : 10;
    } else if (aid == TID_NULL) {
      // An untyped NULL leans away from GUID and ROWVERSION parameters:
      // those types have no literal, and their overloads of names other
      // types share (UPPER, LOWER, ISNULL, BETWEEN00 ...) must not make a
      // call with NULL ambiguous that was not.
      score += pt->type_id == TID_GUID || pt->type_id == TID_ROWVER ? 9 : 10;
    } else {
      int s = get_conver_core(a, pt);
      if (s == 0) return 0;
      score += s;
    }
  }
  return score;
}

}  // namespace

void mthd_registry_build(Method **tab, int n) {
  bool fold = g_cata_caps != 0;
  reg_merge_sort(reinterpret_cast<void **>(tab), n, mthd_name_of, fold);
  if (mthd_names) mc_free(mthd_names);
  mthd_names = static_cast<const char **>(mc_alloc0(&cata_mem.head, sizeof(char *) * (n + 1)));
  for (int i = 0; i < n; ++i) {
    tab[i]->id = i + 1;
    mthd_names[i] = tab[i]->name;
    for (const MthdParam *p = tab[i]->params; p; p = p->next) p->type = get_type(p->type_name);
  }
  buildin_mthds = tab;
  buildin_mthd_num = n;
  reg_index_build(&mthd_index, mthd_names, n, fold);
}

void init_buildin_mthds() {
  int n = 0;
  for (int i = 0; i < reg_contrib_num; ++i) n += reg_contribs[i]->mthd_num;
  Method **tab = static_cast<Method **>(mc_alloc0(&cata_mem.head, sizeof(Method *) * (n + 1)));
  int k = 0;
  for (int i = 0; i < reg_contrib_num; ++i)
    for (int j = 0; j < reg_contribs[i]->mthd_num; ++j) tab[k++] = reg_contribs[i]->mthds[j];
  mthd_registry_build(tab, n);
}

Method *get_method(int id) {
  if (id < 1 || id > buildin_mthd_num) return nullptr;
  return buildin_mthds[id - 1];
}

// Resolution of a call: the catalog cache first (when installed and every
// argument type is identified by its name), then the overloads of the name.
// A record that takes any number of arguments (param_num -1) takes every
// call of its name, whatever the other records of the name and wherever it
// stands among them; otherwise the overloads compete by score. An ambiguous
// best score raises 976 unless quiet; a quiet call caches nothing, a
// non-quiet one caches its unambiguous choice.
Method *get_method(const char *name, TType *const *args, int nargs, bool quiet) {
  const ResolveCache *rc = resolve_cache();
  for (int i = 0; rc && i < nargs; ++i)
    if (!resolve_cacheable(args[i])) rc = nullptr;
  if (rc)
    if (Method *m = rc->get_method(name, args, nargs)) return m;
  int first, count;
  if (!reg_index_find(&mthd_index, name, &first, &count)) return nullptr;
  Method *best = nullptr;
  int best_score = 0, ties = 0;
  for (int i = first; i < first + count && !best; ++i)
    if (buildin_mthds[i]->param_num == -1) best = buildin_mthds[i];
  if (best) {
    if (rc && !quiet) rc->add_method(name, args, nargs, best);
    return best;
  }
  for (int i = first; i < first + count; ++i) {
    Method *m = buildin_mthds[i];
    int s = score_method(m, args, nargs);
    if (s <= 0) continue;
    if (s > best_score) {
      best = m;
      best_score = s;
      ties = 1;
    } else if (s == best_score) {
      ++ties;
    }
  }
  if (!best) return nullptr;
  if (ties > 1 && !quiet) zp_raise(ZP_ERROR, ERR_AMBIGUOUS_FUNC, name);
  if (rc && !quiet) rc->add_method(name, args, nargs, best);
  return best;
}

void sys_methods_rows_maker(MemCtx *ctx, XVector<MethodRow> &rows) {
  for (int i = 0; i < buildin_mthd_num; ++i) {
    const Method *m = buildin_mthds[i];
    char buf[128];
    size_t len = 0;
    buf[0] = 0;
    for (const MthdParam *p = m->params; p; p = p->next) {
      size_t nl = std::strlen(p->type_name) + (len ? 1 : 0);
      if (len + nl >= 127) continue;
      if (len) buf[len++] = ',';
      std::memcpy(buf + len, p->type_name, std::strlen(p->type_name));
      len += std::strlen(p->type_name);
      buf[len] = 0;
    }
    rows.add(MethodRow{m->name, m->ret_type, m->param_num, mc_strdup(ctx, buf), true, m->options});
  }
}
