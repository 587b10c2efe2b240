// Resolved built-in functions, operators and aggregates, casts and notify
// items in the catalog cache. The values of functions, operators, aggregates
// and casts are records that live as long as the process: the cache keeps
// their pointers and never frees them. A notify item's text is copied into
// the catalog's memory and owned by the cache until it is removed.
#pragma once

struct TType;
struct Method;
struct Operator;
struct Aggre;

// Functions: "T5|NAME(TYPE1,TYPE2,)" from the name (folded when the catalog
// folds names) and each argument's type name (copied unchanged, empty for a
// null or nameless type). Add inserts only when the key is absent.
void cache_add_method(const char *name, TType *const *args, int nargs, Method *m);
Method *cache_get_method(const char *name, TType *const *args, int nargs);
void cache_del_method(const char *name, TType *const *args, int nargs);

// Operators: "T6|LTYPE|SYMBOL|RTYPE"; an absent operand is the empty name.
// Add always inserts (a newer entry hides an older one of the same key).
void cache_add_operator(const char *ltype, const char *symbol, const char *rtype, Operator *op);
Operator *cache_get_operator(const char *ltype, const char *symbol, const char *rtype);
Operator *cache_del_operator(const char *ltype, const char *symbol, const char *rtype);

// Casts: "T7|SOURCE|TARGET|"; the value is the caller's.
void cache_add_convert(const char *src_type, const char *dst_type, void *value);
void *cache_get_convert(const char *src_type, const char *dst_type);
void *cache_del_convert(const char *src_type, const char *dst_type);

// Aggregates: "T8|NAME|TYPE|".
void cache_add_aggr(const char *name, const char *type_name, Aggre *a);
Aggre *cache_get_aggr(const char *name, const char *type_name);
Aggre *cache_del_aggr(const char *name, const char *type_name);

// Notify items: "T9|db|FIRST|SECOND" under the calling thread's current
// database. Add stores a copy of value (null stays null) and returns true,
// or returns false when the key holds a non-null value already. Find returns
// the cache's own copy (valid until the item is removed), or null. Remove
// frees the copy and returns true, or returns false when the key holds no
// value (an entry with a null value is left in place).
bool add_notify_item(const char *first, const char *second, const char *value);
const char *find_notify_item(const char *first, const char *second);
bool remove_notify_item(const char *first, const char *second);

// Installs the look-ups and adds above as the resolvers' cache (types'
// resolve hooks). Called by init_catalog_cache once the table exists.
void install_resolve_cache();
