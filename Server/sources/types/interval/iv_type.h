// The thirteen INTERVAL types: what their modules share.
//
// Each type stores a span as one signed count of a single unit: INTERVAL
// YEAR int32 years; YEAR TO MONTH and MONTH int32 months; DAY int32 days;
// DAY TO HOUR and HOUR int32 hours; DAY TO MINUTE, HOUR TO MINUTE and MINUTE
// int32 minutes (the nine 32-bit types); DAY TO SECOND, HOUR TO SECOND,
// MINUTE TO SECOND and SECOND int64 microseconds (the four microsecond
// types). A negative count is a negative interval. The stored form is the
// count's 4 or 8 bytes in host order; in a cell the count lies inline with
// length 4 or 8.
//
// A declared interval type carries a length word: the leading precision
// (digits of the leading field) in the high 16 bits, the fractional-second
// precision (0 to 6, read by the microsecond types only) in the low 16 bits.
// -1 means nothing was declared; a high half of 0 carries no leading
// precision either, and the reader then uses a default of its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/ttype.h"
#include "types/zpvar.h"

// The types in type-id order: kind k has the type id TID_Y + k.
enum IvKind : int {
  IV_Y, IV_Y2M, IV_MON, IV_D, IV_D2H, IV_H, IV_D2M, IV_H2M, IV_MI, IV_D2S, IV_H2S, IV_M2S, IV_S,
  IV_KIND_NUM
};

struct IvInfo {
  int32_t type_id;
  const char *name;  // the type name
  const char *prefix;  // the module's name prefix (tld for INTERVAL DAY)
  int width;  // stored bytes: 4 or 8
  int max_lead;  // the maximum leading precision, also the parsers' default
  int64_t max_mag;  // the largest magnitude the operators accept
};

inline constexpr IvInfo iv_info[IV_KIND_NUM] = {
    {TID_Y, "INTERVAL YEAR", "tly", 4, 9, 999999999LL},
    {TID_Y2M, "INTERVAL YEAR TO MONTH", "tlym", 4, 8, 1199999999LL},
    {TID_MON, "INTERVAL MONTH", "tlmon", 4, 9, 999999999LL},
    {TID_D, "INTERVAL DAY", "tld", 4, 9, 999999999LL},
    {TID_D2H, "INTERVAL DAY TO HOUR", "tldh", 4, 7, 239999999LL},
    {TID_H, "INTERVAL HOUR", "tlh", 4, 9, 999999999LL},
    {TID_D2M, "INTERVAL DAY TO MINUTE", "tldm", 4, 6, 1439999999LL},
    {TID_H2M, "INTERVAL HOUR TO MINUTE", "tlhm", 4, 7, 599999999LL},
    {TID_MI, "INTERVAL MINUTE", "tlmi", 4, 9, 999999999LL},
    {TID_D2S, "INTERVAL DAY TO SECOND", "tlds", 8, 7, 863999999999999999LL},
    {TID_H2S, "INTERVAL HOUR TO SECOND", "tlhs", 8, 7, 35999999999999999LL},
    {TID_M2S, "INTERVAL MINUTE TO SECOND", "tlms", 8, 7, 599999999999999LL},
    {TID_S, "INTERVAL SECOND", "tls", 8, 9, 999999999999999LL},
};

// Unit sizes of the microsecond types.
constexpr int64_t IV_US_SEC = 1000000LL;
constexpr int64_t IV_US_MIN = 60000000LL;
constexpr int64_t IV_US_HOUR = 3600000000LL;
constexpr int64_t IV_US_DAY = 86400000000LL;

inline bool iv_is_interval(int32_t type_id) { return type_id >= TID_Y && type_id <= TID_S; }
inline IvKind iv_kind_of(int32_t type_id) { return static_cast<IvKind>(type_id - TID_Y); }
inline bool iv_is_us(IvKind k) { return k >= IV_D2S; }

// The leading precision of a length word, or dflt when it carries none.
inline int iv_lead_prec(int32_t word, int dflt) {
  if (word == -1) return dflt;
  const int lead = static_cast<int16_t>(static_cast<uint32_t>(word) >> 16);
  return lead == 0 ? dflt : lead;
}
// The fractional-second precision of a length word: 6 for -1, else the low
// half (0 included).
inline int iv_frac_prec(int32_t word) { return word == -1 ? 6 : static_cast<int>(word & 0xFFFF); }

// The count of a non-NULL cell of kind k, widened with its sign.
inline int64_t iv_get(const ZPVar *v, IvKind k) {
  const char *p = var_data(v);
  if (iv_info[k].width == 4) {
    int32_t x;
    std::memcpy(&x, p, 4);
    return x;
  }
  int64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
// Reads a stored value of kind k at p, whatever its alignment.
inline int64_t iv_read(const char *p, IvKind k) {
  if (iv_info[k].width == 4) {
    int32_t x;
    std::memcpy(&x, p, 4);
    return x;
  }
  int64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
// Writes count as a value of kind k: inline, not NULL, length 4 or 8 (the
// caller has checked that a 32-bit count fits).
inline void iv_set(ZPVar *r, IvKind k, int64_t count) {
  if (iv_info[k].width == 4) {
    const int32_t x = static_cast<int32_t>(count);
    var_set_bytes(r, &x, 4);
  } else {
    var_set_bytes(r, &count, 8);
  }
}
