// Standard containers over memory contexts.
//
// ZPStdAllocator takes every block from the calling thread's current memory
// context (curr_mem) through mc_alloc, so each block carries the 8-byte owner
// header and can be freed from any thread or context: deallocate frees
// through the owner named in the header, not through the context current at
// that moment. The allocator holds no state, so all instances compare equal
// and containers may swap or move storage freely. Running out of memory
// raises the memory error (64, level 9) instead of throwing std::bad_alloc.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/memctx.h"

template <class T>
struct ZPStdAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  ZPStdAllocator() noexcept = default;
  template <class U>
  ZPStdAllocator(const ZPStdAllocator<U> &) noexcept {}

  T *allocate(size_t n) {
    if (n > MC_MAX_REQ / sizeof(T)) raise_mem_err(64);
    return static_cast<T *>(mc_alloc(curr_mem(), n * sizeof(T)));
  }
  void deallocate(T *p, size_t) noexcept { mc_free(p); }

  template <class U>
  bool operator==(const ZPStdAllocator<U> &) const noexcept {
    return true;
  }
};

using ZPStdString = std::basic_string<char, std::char_traits<char>, ZPStdAllocator<char>>;
template <class T>
using ZPStdVector = std::vector<T, ZPStdAllocator<T>>;
template <class T, class Less = std::less<T>>
using ZPStdSet = std::set<T, Less, ZPStdAllocator<T>>;
// The owning pointer of objects made on memory contexts: destroys its object
// through the object's deleting destructor, so a class whose blocks come from
// a context frees them through its own operator delete.
template <class T>
using ZPStdUniquePtr = std::unique_ptr<T>;
