// Builders of the table storage clauses: organisation, storage properties
// and partitioning.
#include "parser/gram_storage.h"

#include "frame/error.h"
#include "parser/gram_build.h"

namespace {

// The step of an automatic partition interval is out of range (the table row
// has no symbolic name).
constexpr int kErrPartiInterval = 1208;

// The accepted percentages are the ones the error texts name.
constexpr int kPctFreeMax = 90;
constexpr int kPctUsedMin = 10;

StoreProp *new_store() { return new_node<StoreProp>(T_StoreProp); }

}  // namespace

PhysiProp *physi_heap() { return new_node<PhysiProp>(T_PhysiProp); }

PhysiProp *physi_index(List *keys) {
  PhysiProp *p = physi_heap();
  p->organ_index = 1;
  p->iot_keys = keys;
  return p;
}

PhysiProp *physi_external(char *file_type, char *default_dir, char *location) {
  PhysiProp *p = physi_heap();
  p->external = 1;
  p->file_type = file_type;
  p->default_dir = default_dir;
  p->location = location;
  return p;
}

// ---- storage properties -------------------------------------------------------------

StoreProp *store_pct_free(int n, const TokLoc &loc) {
  if (n < 0 || n > kPctFreeMax) GRAM_ERR(loc, ERR_PCT_FREE);
  StoreProp *s = new_store();
  s->pct_free = n;
  return s;
}

StoreProp *store_pct_used(int n, const TokLoc &loc) {
  if (n < kPctUsedMin || n > 100) GRAM_ERR(loc, ERR_PCT_USED);
  StoreProp *s = new_store();
  // computed wide: a rejected n may be anything an ICONST holds
  s->pct_free = static_cast<int32_t>(100 - static_cast<int64_t>(n));
  return s;
}

StoreProp *store_hotspot(int n) {
  StoreProp *s = new_store();
  s->hotspot = n;
  return s;
}

StoreProp *store_cache(int flag) {
  StoreProp *s = new_store();
  s->cache_flags = flag;
  return s;
}

StoreProp *store_compress(int on) {
  StoreProp *s = new_store();
  s->compress = on;
  return s;
}

StoreProp *store_copy_num(int n) {
  StoreProp *s = new_store();
  s->copy_num = n;
  return s;
}

StoreProp *store_zone(char *name, int no) {
  StoreProp *s = new_store();
  s->zone = name;
  s->zone_no = no;
  return s;
}

// A later value replaces an earlier one only when it sets something, so that
// PCTFREE 0, NOCOMPRESS or a property of another kind does not undo what came
// before. The zone follows the same rule: it is replaced (name and number
// together) only by a later ZONE BY, and kept when other properties follow it.
StoreProp *store_merge(StoreProp *so_far, StoreProp *item) {
  if (item == nullptr) return so_far;
  if (so_far == nullptr) return item;
  if (item->pct_free > 0) so_far->pct_free = item->pct_free;
  if (item->copy_num > 0) so_far->copy_num = item->copy_num;
  if (item->hotspot > 0) so_far->hotspot = item->hotspot;
  if (item->compress > 0) so_far->compress = item->compress;
  so_far->cache_flags |= item->cache_flags;
  if (item->zone != nullptr || item->zone_no != 0) {
    so_far->zone = item->zone;
    so_far->zone_no = item->zone_no;
  }
  return so_far;
}

// ---- partitioning -----------------------------------------------------------------------

int32_t parti_interval(int n, int unit, const TokLoc &loc) {
  uint32_t step = static_cast<uint32_t>(n);
  if (step - 1u > static_cast<uint32_t>(PARTI_IVL_STEP_MAX - 1)) GRAM_ERR(loc, ERR_PARTI_INTERVAL);
  return static_cast<int32_t>((static_cast<uint32_t>(unit) << PARTI_IVL_SHIFT) + step);
}

PartiProp *parti_items(int type, List *keys, List *items, int32_t interval) {
  PartiProp *p = new_node<PartiProp>(T_PartiProp);
  p->parti_type = type;
  p->keys = keys;
  p->items = items;
  p->parti_num = length(items);
  p->interval = interval;
  return p;
}

PartiProp *parti_hash_num(List *keys, int n) {
  PartiProp *p = new_node<PartiProp>(T_PartiProp);
  p->parti_type = PARTI_HASH;
  p->keys = keys;
  p->parti_num = n;
  return p;
}

PartiProp *parti_hash_names(List *keys, List *names) {
  PartiProp *p = parti_hash_num(keys, length(names));
  p->hash_names = names;
  return p;
}

PartiItem *parti_item(char *name, List *values) {
  PartiItem *i = new_node<PartiItem>(T_PartiItem);
  i->name = name;
  i->values = values;
  return i;
}
