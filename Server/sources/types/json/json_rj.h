// The JSON reader library as this system builds it: a 64-bit size type and
// every block taken through ZPRjAllocator. Include it only where the reader
// (or the schema classes) are used, never from a widely included header,
// and include the library only through here, so that every file sees the
// same configuration.
#pragma once

#include <cstddef>

#define RAPIDJSON_NO_SIZETYPEDEFINE
namespace rapidjson {
typedef ::std::size_t SizeType;
}

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "frame/memctx.h"

// The allocator given to the reader: blocks of the current memory context
// with their owner header, freed and resized through the owner named there.
// A request too large for a context raises the memory error.
class ZPRjAllocator {
 public:
  static const bool kNeedFree = true;
  void *Malloc(size_t size) {
    if (size == 0) return nullptr;
    return mc_alloc(curr_mem(), size);
  }
  void *Realloc(void *orig, size_t, size_t new_size) {
    if (new_size == 0) {
      mc_free(orig);
      return nullptr;
    }
    // A block is resized by the context that owns it, whichever is current.
    return mc_realloc(orig ? mc_owner(orig) : curr_mem(), orig, new_size);
  }
  static void Free(void *p) { mc_free(p); }
};

using ZPRjReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ZPRjAllocator>;
