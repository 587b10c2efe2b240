// The catalog cache: one hash table per process from text keys to in-memory
// catalog records, with 256 writer-preferring read-write locks over its
// buckets. The typed operations of the cached kinds build their keys with
// CataKey and call the three primitives; nothing else touches the table.
#pragma once

#include <cstddef>
#include <cstdint>

// Creates the bucket array of n buckets and the 256 locks; once per process,
// before any catalog access (a later call changes nothing).
void init_catalog_cache(int n);

// Inserts a new entry without looking for an older one of the same key: a
// newer entry hides an older one until it is removed.
void cata_hash_add(const char *key, void *value);
// The value of the newest entry with this key; null when none or key is null.
void *cata_hash_get(const char *key);
// Unlinks and frees the newest entry with this key and returns its value
// (which is never freed here); null when none or key is null.
void *cata_hash_remove(const char *key);

// The 32-bit hash of a key (bytes taken as signed), and its bucket among n.
int32_t cata_hash_code(const char *key);
uint32_t cata_hash_bucket(const char *key, uint32_t n);
// The lock of a bucket.
inline uint32_t cata_lock_of(uint32_t bucket) { return bucket % 256; }

// Runs fn(value, arg) on the newest entry of key while its bucket lock is
// held, shared or exclusive; false (fn not run) when there is no entry.
bool cata_hash_with(const char *key, bool exclusive, void (*fn)(void *value, void *arg), void *arg);

// A key under construction: prefix, then parts each behind one bar. Built in
// a buffer on the stack; a key longer than that buffer moves to the current
// memory context (freed with the key), so a key is never cut short and two
// long names never alias.
class CataKey {
 public:
  explicit CataKey(const char *prefix);
  ~CataKey();
  CataKey(const CataKey &) = delete;
  CataKey &operator=(const CataKey &) = delete;

  // A name part: folded to upper case when the catalog folds names; a null
  // name is an empty part.
  CataKey &name(const char *s);
  // A part copied unchanged.
  CataKey &raw(const char *s);
  // A decimal id part.
  CataKey &id(int64_t v);
  // Bytes appended to the current part without a bar; folded when fold is set
  // and the catalog folds names.
  CataKey &append(const char *s, bool fold);

  const char *c_str() const { return buf_; }
  size_t size() const { return len_; }

 private:
  void put(const char *s, size_t n, bool fold);
  char inline_[384];
  char *buf_;
  size_t len_;
  size_t cap_;
};
