// The resolvers of functions, operators and aggregates remember their results
// in the catalog cache. The cache lives in a higher area, so it installs its
// look-up and add operations here at its start; until then (and in programs
// without a catalog) the pointer is null and the resolvers search the
// registries every time.
#pragma once

#include <atomic>

#include "types/ttype.h"

struct Method;
struct Operator;
struct Aggre;

struct ResolveCache {
  // Resolved functions by name and argument types.
  Method *(*get_method)(const char *name, TType *const *args, int nargs);
  void (*add_method)(const char *name, TType *const *args, int nargs, Method *m);
  // Resolved operators by left type name, symbol and right type name (an
  // absent operand is the empty name).
  Operator *(*get_operator)(const char *ltype, const char *symbol, const char *rtype);
  void (*add_operator)(const char *ltype, const char *symbol, const char *rtype, Operator *op);
  // Resolved aggregates by name and argument type name.
  Aggre *(*get_aggr)(const char *name, const char *type_name);
  void (*add_aggr)(const char *name, const char *type_name, Aggre *a);
};

inline std::atomic<const ResolveCache *> g_resolve_cache{nullptr};

// The installed cache operations, or null.
inline const ResolveCache *resolve_cache() { return g_resolve_cache.load(std::memory_order_acquire); }
// Install (or, with null, withdraw) the cache operations.
inline void set_resolve_cache(const ResolveCache *ops) { g_resolve_cache.store(ops, std::memory_order_release); }

// Whether a resolution that involves this type may be cached: the keys carry
// type names only, so only types that their name identifies take part, the
// built-in scalar and array types. User-defined and composite types may share
// a name across schemas (or have none) while resolving differently; calls
// with them, and calls with an argument of unknown type, are not cached.
inline bool resolve_cacheable(const TType *t) {
  if (t == nullptr || t->name == nullptr || t->name[0] == 0) return false;
  int32_t id = t->type_id;
  if (id > 0 && id <= TID_MAX_SCALAR) return true;
  return tid_is_array(id) && id % TID_ARR_BASE <= TID_MAX_SCALAR;
}
