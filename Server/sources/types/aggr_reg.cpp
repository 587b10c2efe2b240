// The aggregate registry: records kept in table order, found by name and
// argument type.
#include <algorithm>
#include <cstring>

#include "frame/memctx.h"
#include "types/cast.h"
#include "types/reg_index.h"
#include "types/registry.h"
#include "types/resolve_hooks.h"
#include "types/type_table.h"

Aggre **buildin_aggrs;
int buildin_aggr_num;

namespace {

RegNameIndex aggr_index;
// Positions of the records ordered by name, table order kept within a name.
int32_t *aggr_by_name;
const char **aggr_names;
Aggre *count_aggr;

}  // namespace

void aggr_registry_build(Aggre **tab, int n) {
  bool fold = g_cata_caps != 0;
  MemCtx *ctx = &cata_mem.head;
  if (aggr_by_name) mc_free(aggr_by_name);
  if (aggr_names) mc_free(aggr_names);
  aggr_by_name = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * (n + 1)));
  aggr_names = static_cast<const char **>(mc_alloc0(ctx, sizeof(char *) * (n + 1)));
  count_aggr = nullptr;
  for (int i = 0; i < n; ++i) {
    tab[i]->id = i + 1;
    aggr_by_name[i] = i;
    if (!count_aggr && tab[i]->name && reg_strcmp(tab[i]->name, "COUNT", true) == 0) count_aggr = tab[i];
  }
  std::stable_sort(aggr_by_name, aggr_by_name + n, [tab, fold](int32_t a, int32_t b) {
    return reg_strcmp(tab[a]->name, tab[b]->name, fold) < 0;
  });
  for (int i = 0; i < n; ++i) aggr_names[i] = tab[aggr_by_name[i]]->name;
  buildin_aggrs = tab;
  buildin_aggr_num = n;
  reg_index_build(&aggr_index, aggr_names, n, fold);
}

void init_buildin_aggrs() {
  int n = 0;
  for (int i = 0; i < reg_contrib_num; ++i) n += reg_contribs[i]->aggr_num;
  Aggre **tab = static_cast<Aggre **>(mc_alloc0(&cata_mem.head, sizeof(Aggre *) * (n + 1)));
  int k = 0;
  for (int i = 0; i < reg_contrib_num; ++i)
    for (int j = 0; j < reg_contribs[i]->aggr_num; ++j) tab[k++] = reg_contribs[i]->aggrs[j];
  aggr_registry_build(tab, n);
}

namespace {

Aggre *find_aggregate(const char *name, TType *arg_type) {
  int first, count;
  if (!reg_index_find(&aggr_index, name, &first, &count)) return nullptr;
  for (int i = first; i < first + count; ++i) {
    Aggre *a = buildin_aggrs[aggr_by_name[i]];
    if (type_name_eq(a->arg_type, arg_type->name)) return a;
  }
  for (int i = first; i < first + count; ++i) {
    Aggre *a = buildin_aggrs[aggr_by_name[i]];
    TType *t = get_type(a->arg_type);
    if (t && can_convert(arg_type->type_id, -1, t->type_id, -1)) return a;
  }
  return nullptr;
}

}  // namespace

// Resolution of an aggregate call: COUNT serves every argument type without
// the cache; otherwise the catalog cache (when installed and the argument
// type is identified by its name), then the records of the name: the first
// of the argument's own type, else the first the argument casts to. A found
// record is cached.
Aggre *get_aggregate(const char *name, TType *arg_type) {
  if (!arg_type || !arg_type->name || !name) return nullptr;
  if (reg_strcmp(name, "COUNT", true) == 0) return count_aggr;
  const ResolveCache *rc = resolve_cacheable(arg_type) ? resolve_cache() : nullptr;
  if (rc)
    if (Aggre *a = rc->get_aggr(name, arg_type->name)) return a;
  Aggre *a = find_aggregate(name, arg_type);
  if (a && rc) rc->add_aggr(name, arg_type->name, a);
  return a;
}
