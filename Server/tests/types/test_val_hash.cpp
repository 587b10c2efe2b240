// The value hash table: distinct values by length and bytes, owned copies,
// and object values copied and freed through the cells' object calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "test_raised.h"
#include "types/string/lob_desc.h"
#include "types/val_hash.h"

namespace {

ZPVar bytes_var(const char *p, uint32_t len, bool by_ptr) {
  ZPVar v{};
  v.len = len;
  v.flags = VAR_NOTNULL;
  if (by_ptr) {
    v.flags |= VAR_BYPTR;
    v.val.ptr = const_cast<char *>(p);
  } else {
    std::memcpy(v.val.bytes, p, len);
  }
  return v;
}

TEST(HashTable, DistinctByLengthAndBytes) {
  for (int64_t buckets : {0, 1, 7, 1000}) {
    SCOPED_TRACE(buckets);
    HashTable *t = create_hash_table(buckets);
    char longv[] = "a value longer than eight bytes";
    ZPVar v1 = bytes_var(longv, 31, true);
    EXPECT_EQ(add_hash_item(t, &v1), 1);
    EXPECT_EQ(add_hash_item(t, &v1), 0);
    // The table holds its own copy: changing the source makes a new value.
    longv[0] = 'A';
    EXPECT_EQ(add_hash_item(t, &v1), 1);
    ZPVar shorter = bytes_var(longv, 30, true);
    EXPECT_EQ(add_hash_item(t, &shorter), 1);

    // Equal bytes, different length.
    ZPVar ab = bytes_var("ab\0", 2, false), ab0 = bytes_var("ab\0", 3, false);
    EXPECT_EQ(add_hash_item(t, &ab), 1);
    EXPECT_EQ(add_hash_item(t, &ab0), 1);
    // The same short value held inline or by pointer is one value.
    ZPVar abp = bytes_var("ab", 2, true);
    EXPECT_EQ(add_hash_item(t, &abp), 0);
    // Many integers, each once.
    int added = 0;
    for (int round = 0; round < 2; round++) {
      for (int64_t i = 0; i < 500; i++) {
        ZPVar iv = bytes_var(reinterpret_cast<const char *>(&i), 8, false);
        added += add_hash_item(t, &iv);
      }
    }
    EXPECT_EQ(added, 500);

    // Copies: long values own a zero-terminated buffer and point to it;
    // short ones lie inline.
    int items = 0;
    for (int64_t b = 0; b < t->n; b++) {
      for (HashItem *it = t->buckets[b]; it; it = it->next, items++) {
        EXPECT_EQ(it->hash, tag_hash(0, var_data(&it->val), (int)it->val.len));
        EXPECT_TRUE(it->val.flags & VAR_NOTNULL);
        if (it->val.len > 8) {
          EXPECT_EQ(it->val.flags & VAR_BYPTR, VAR_BYPTR);
          EXPECT_EQ(it->val.val.ptr, it->val.buf);
          EXPECT_EQ(it->val.buf[it->val.len], 0);
          EXPECT_NE(it->val.buf, longv);
        } else {
          EXPECT_EQ(it->val.flags & VAR_BYPTR, 0);
        }
      }
    }
    EXPECT_EQ(items, 505);
    delete_hash_table(t);
  }
}

// An object value is kept as the table's own copy; an object no one
// installed a copy for is refused, before anything is added.
TEST(HashTable, ObjectValues) {
  HashTable *t = create_hash_table(4);
  ZPVar lob{};
  var_set_blob(&lob, blob_new_owned(curr_mem(), "large value", 11));
  EXPECT_EQ(add_hash_item(t, &lob), 1);
  const HashItem *item = nullptr;
  for (int64_t b = 0; b < t->n && !item; b++) item = t->buckets[b];
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->val.flags2, VAR2_OWNS_OBJ);
  EXPECT_EQ(item->val.flags & VAR_OBJECT, VAR_OBJECT);
  const Blob *copy = var_blob(&item->val);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, var_blob(&lob));
  EXPECT_EQ(std::string(blob_bytes(copy), copy->len), "large value");

  // Byte 1 of a descriptor is zero: this is no object the cells know.
  unsigned char raw[16] = {0x01, 0x01};
  ZPVar odd{};
  odd.len = sizeof raw;
  odd.flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
  odd.val.ptr = raw;
  EXPECT_EQ(raised([&] { add_hash_item(t, &odd); }), ERR_NO_SUPPORT);
  ZPVar into{};
  EXPECT_EQ(raised([&] { var_copy(&into, &odd); }), ERR_NO_SUPPORT);
  delete_hash_table(t);
  var_free(&lob);
}

}  // namespace
