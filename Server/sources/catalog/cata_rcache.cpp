// Resolved functions, operators, casts, aggregates and notify items in the
// catalog cache, and the installation of the resolvers' cache hooks.
#include "catalog/cata_rcache.h"

#include "catalog/cata_cache.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/registry.h"
#include "types/resolve_hooks.h"

namespace {

// "T5|NAME(TYPE,...,)": the name folded like every name part, the type
// names copied as they are. CataKey keeps short keys on the stack and moves
// longer ones to the current memory context, whole.
struct MethodKey {
  CataKey k{"T5"};
  MethodKey(const char *name, TType *const *args, int nargs) {
    k.name(name).append("(", false);
    for (int i = 0; i < nargs; ++i) {
      const TType *t = args ? args[i] : nullptr;
      k.append(t ? t->name : nullptr, false).append(",", false);
    }
    k.append(")", false);
  }
};

// "T6|LTYPE|SYMBOL|RTYPE", "T7|SOURCE|TARGET|", "T8|NAME|TYPE|": every part
// a name; the kinds with two names end in an empty part.
struct NamesKey {
  CataKey k;
  NamesKey(const char *prefix, const char *a, const char *b) : k(prefix) { k.name(a).name(b).raw(nullptr); }
  NamesKey(const char *prefix, const char *a, const char *b, const char *c) : k(prefix) {
    k.name(a).name(b).name(c);
  }
};

// "T9|db|FIRST|SECOND" with the calling thread's current database.
struct NotifyKey {
  CataKey k{"T9"};
  NotifyKey(const char *first, const char *second) { k.id(curr_thd()->db_id).name(first).name(second); }
};

}  // namespace

// ---- functions ----------------------------------------------------------------

// Adds only when no entry has the key: the look-up and the insertion are two
// lock holdings, so two threads may both add; both hold the same record.
void cache_add_method(const char *name, TType *const *args, int nargs, Method *m) {
  MethodKey key(name, args, nargs);
  if (cata_hash_get(key.k.c_str()) == nullptr) cata_hash_add(key.k.c_str(), m);
}

Method *cache_get_method(const char *name, TType *const *args, int nargs) {
  MethodKey key(name, args, nargs);
  return static_cast<Method *>(cata_hash_get(key.k.c_str()));
}

void cache_del_method(const char *name, TType *const *args, int nargs) {
  MethodKey key(name, args, nargs);
  cata_hash_remove(key.k.c_str());
}

// ---- operators -----------------------------------------------------------------

void cache_add_operator(const char *ltype, const char *symbol, const char *rtype, Operator *op) {
  NamesKey key("T6", ltype, symbol, rtype);
  cata_hash_add(key.k.c_str(), op);
}

Operator *cache_get_operator(const char *ltype, const char *symbol, const char *rtype) {
  NamesKey key("T6", ltype, symbol, rtype);
  return static_cast<Operator *>(cata_hash_get(key.k.c_str()));
}

Operator *cache_del_operator(const char *ltype, const char *symbol, const char *rtype) {
  NamesKey key("T6", ltype, symbol, rtype);
  return static_cast<Operator *>(cata_hash_remove(key.k.c_str()));
}

// ---- casts --------------------------------------------------------------------

void cache_add_convert(const char *src_type, const char *dst_type, void *value) {
  NamesKey key("T7", src_type, dst_type);
  cata_hash_add(key.k.c_str(), value);
}

void *cache_get_convert(const char *src_type, const char *dst_type) {
  NamesKey key("T7", src_type, dst_type);
  return cata_hash_get(key.k.c_str());
}

void *cache_del_convert(const char *src_type, const char *dst_type) {
  NamesKey key("T7", src_type, dst_type);
  return cata_hash_remove(key.k.c_str());
}

// ---- aggregates ----------------------------------------------------------------

void cache_add_aggr(const char *name, const char *type_name, Aggre *a) {
  NamesKey key("T8", name, type_name);
  cata_hash_add(key.k.c_str(), a);
}

Aggre *cache_get_aggr(const char *name, const char *type_name) {
  NamesKey key("T8", name, type_name);
  return static_cast<Aggre *>(cata_hash_get(key.k.c_str()));
}

Aggre *cache_del_aggr(const char *name, const char *type_name) {
  NamesKey key("T8", name, type_name);
  return static_cast<Aggre *>(cata_hash_remove(key.k.c_str()));
}

// ---- notify items ----------------------------------------------------------------

// A key whose entry holds a value refuses a second add; an absent key or one
// whose newest entry holds null gets a new entry with a copy of value.
bool add_notify_item(const char *first, const char *second, const char *value) {
  NotifyKey key(first, second);
  if (cata_hash_get(key.k.c_str()) != nullptr) return false;
  char *copy = value ? mc_strdup(&cata_mem.head, value) : nullptr;
  try {
    cata_hash_add(key.k.c_str(), copy);
  } catch (...) {
    if (copy) mc_free(copy);
    throw;
  }
  return true;
}

const char *find_notify_item(const char *first, const char *second) {
  NotifyKey key(first, second);
  return static_cast<const char *>(cata_hash_get(key.k.c_str()));
}

// An entry whose value is null stays. The copy freed is the one the removal
// returns, so two removers never free one copy twice.
bool remove_notify_item(const char *first, const char *second) {
  NotifyKey key(first, second);
  if (cata_hash_get(key.k.c_str()) == nullptr) return false;
  void *v = cata_hash_remove(key.k.c_str());
  if (v) mc_free(v);
  return true;
}

// ---- resolver hooks ----------------------------------------------------------------

namespace {

const ResolveCache kResolveCache = {
    cache_get_method, cache_add_method, cache_get_operator, cache_add_operator, cache_get_aggr, cache_add_aggr,
};

}  // namespace

void install_resolve_cache() { set_resolve_cache(&kResolveCache); }
