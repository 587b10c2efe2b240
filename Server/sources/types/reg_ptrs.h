// Pointer lists over static tables of registry records, built at compile
// time: a type module keeps its Method records in one or more tables and
// hands the registry one list of pointers to them (RegContrib).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "types/registry.h"

// The pointers to the records of a table, in table order.
template <size_t N, size_t... I>
constexpr std::array<Method *, N> ptrs_of(Method (&tab)[N], std::index_sequence<I...>) {
  return {&tab[I]...};
}
template <size_t N>
constexpr std::array<Method *, N> ptrs_of(Method (&tab)[N]) {
  return ptrs_of(tab, std::make_index_sequence<N>{});
}
// Pointer lists joined in order.
template <size_t... N>
constexpr std::array<Method *, (N + ...)> join(const std::array<Method *, N> &...lists) {
  std::array<Method *, (N + ...)> all{};
  size_t k = 0;
  ((std::copy(lists.begin(), lists.end(), all.begin() + k), k += N), ...);
  return all;
}
