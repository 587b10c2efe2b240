// The flat form of object, VARRAY and nested-table values, as rows, hash
// tables and plan fragments carry them, read byte by byte: the header, the
// width rule, and the readers of one member. Every reader checks the form
// against the length of the cell that holds it (width, count, total length
// and offsets): a form that does not fit raises 71 (data format error)
// rather than read past the value.
//
// Layout (little-endian): an object is kind byte (high nibble 0, low
// nibble the width w of the length fields), the 16-bit member count n, the
// total length L in w bytes, n - 1 offsets of members 2..n in w bytes, then
// the data area; a VARRAY (high nibble 1) or nested table (2) has the
// 32-bit element type id and a 32-bit count between kind byte and L. A
// member of length 0 is NULL; n = 0 is the header alone (3 or 9 bytes).
#pragma once

#include <cstdint>

struct ZPVar;

constexpr int kUdtObjHead = 3;
constexpr int kUdtCollHead = 9;

// The header of a checked flat form.
struct UdtFlat {
  int32_t kind;       // 1001, 1004, 1005
  int32_t width;      // 1, 2 or 4 (0 when n = 0)
  int32_t count;      // members
  int32_t elem_type;  // collections
  uint32_t total;     // L (the header length when n = 0)
  int32_t head;       // 3 or 9
  const uint8_t *p;   // the form
};

// The kind of a flat form by its kind byte: 1001, 1004, 1005, else 0.
int32_t get_udt_type(const void *flat);
// Checks the form of len bytes at flat and fills f; false when it does not
// fit (raises nothing).
bool udt_flat_open(const void *flat, uint32_t len, UdtFlat &f);
// The same, raising 71 when the form does not fit.
void udt_flat_open_checked(const void *flat, uint32_t len, UdtFlat &f);
// Member i (0-based) of an opened form: its bytes and length (0: NULL).
void udt_flat_member(const UdtFlat &f, int i, const uint8_t **data, uint32_t *len);
// Contract: member i (0-based) of the object form of len bytes at flat,
// checked as far as reading it needs (kind, header, width, L equal to len,
// the offsets table within len, member i's start and end rising within the
// data area), without a look at the other members: its bytes and length
// (0: NULL; also for i outside the members). False when the form does not
// fit (raises nothing).
bool udt_flat_object_member(const void *flat, uint32_t len, int i, const uint8_t **data, uint32_t *mlen);
// The member count of a form (0 for another kind; 71 when it does not fit).
int32_t get_udt_member_count(const void *flat, uint32_t len);

// The width and total length of a form of head bytes of header, n members
// whose lengths add to sum: w = 1 when head + n + sum < 256, 2 when
// head + 2n + sum < 65535, else 4; L = head + w*n + sum; n = 0 gives the
// header alone.
void udt_flat_size(int head, int64_t n, int64_t sum, int32_t *width, int64_t *total);

// Member readers: the member into out (NULL for length 0; up to 8 bytes
// inline, longer ones by pointer into the form, which must outlive out).
// Attribute index counts from 0, an index at or past the count gives
// NULL; element index counts from 1, outside 1..count raises 1042.
void get_object_field(const void *flat, uint32_t len, int index, ZPVar *out);
void get_varray_field(const void *flat, uint32_t len, int index, ZPVar *out);
void get_ttable_field(const void *flat, uint32_t len, int index, ZPVar *out);

// The order of two flat forms as grouping, DISTINCT and hash keys use it:
// by their bytes, then by length (equal forms are equal values, NULL
// attributes included).
int udt_bytes_compare(const char *a, int alen, const char *b, int blen);
