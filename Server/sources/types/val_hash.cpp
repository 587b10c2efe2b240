// The value hash table: see val_hash.h.
#include "types/val_hash.h"

#include <cstring>

#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/var_obj.h"

// Values are hashed to a bucket, compared along its chain and copied in when new. Items come from
// the context current at each add, which need not be the one the table was made in. Deleting walks
// the chains to free what the copies own before the buckets go.
HashTable *create_hash_table(int64_t n) {
  n = hash_bucket_count(n);
  MemCtx *ctx = curr_mem();
  HashItem **buckets = static_cast<HashItem **>(mc_alloc0(ctx, sizeof(HashItem *) * n));
  HashTable *t = static_cast<HashTable *>(mc_alloc(ctx, sizeof(HashTable)));
  t->n = n;
  t->buckets = buckets;
  return t;
}

int add_hash_item(HashTable *table, const ZPVar *value) {
  const char *bytes = var_data(value);
  uint32_t len = value->len;
  int32_t hash = tag_hash(0, bytes, (int)len);
  // The unsigned cast keeps a negative hash from giving a bad index: -1 with 8 buckets gives 7.
  HashItem **bucket = &table->buckets[(uint32_t)hash % (uint64_t)table->n];
  for (HashItem *it = *bucket; it; it = it->next) {
    // Flags are not compared, only hash, length and bytes.
    if (it->hash == hash && it->val.len == len && std::memcmp(var_data(&it->val), bytes, len) == 0)
      return 0;
  }
  MemCtx *ctx = curr_mem();
  HashItem *item = static_cast<HashItem *>(mc_alloc0(ctx, sizeof(HashItem)));
  item->hash = hash;
  ZPVar *v = &item->val;
  v->len = len;
  if (value->flags & VAR_OBJECT) {
    v->val.ptr = var_clone_obj(ctx, static_cast<const PlsObj *>(value->val.ptr));
    v->flags = value->flags & (VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT);
    // Tells delete_hash_table to free the clone.
    v->flags2 = VAR2_OWNS_OBJ;
  } else if (len > 8) {
    // The extra byte holds a terminator that len does not count.
    char *buf = static_cast<char *>(mc_alloc(ctx, (size_t)len + 1));
    std::memcpy(buf, bytes, len);
    buf[len] = 0;
    v->buf = buf;
    v->cap = len + 1;
    v->val.ptr = buf;
    v->flags = (value->flags & VAR_NOTNULL) | VAR_BYPTR;
  } else {
    // Short values lie inline whatever way the source held them.
    std::memcpy(v->val.bytes, bytes, len);
    v->flags = value->flags & VAR_NOTNULL;
  }
  // Linked in only once the copy is complete, so a raise while copying leaves the chain unchanged.
  item->next = *bucket;
  *bucket = item;
  return 1;
}

void delete_hash_table(HashTable *table) {
  if (!table) return;
  for (int64_t i = 0; i < table->n; i++) {
    for (HashItem *it = table->buckets[i]; it; it = it->next) {
      if ((it->val.flags2 & VAR2_OWNS_OBJ) && it->val.val.ptr) {
        var_free_obj(static_cast<PlsObj *>(it->val.val.ptr));
        it->val.val.ptr = nullptr;
      }
      // Set only for copied values over 8 bytes; zeroed allocation leaves it null otherwise.
      if (it->val.buf) {
        mc_free(it->val.buf);
        it->val.buf = nullptr;
      }
    }
  }
  mc_free(table->buckets);
  mc_free(table);
}
