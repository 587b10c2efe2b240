// The comparison of user-defined values (objects, varrays, nested tables)
// that the equality instructions of PL use. The type layer that compares
// them member by member is not part of the build yet: until it is, every
// form raises "not supported" (245).
#pragma once

struct PlsObj;

// 0 equal, -2 not comparable, anything else not equal.
int udt_cmp(PlsObj *a, PlsObj *b);
int udt_cmp(PlsObj *a, void *data, unsigned length);
int udt_cmp(void *a, void *b, unsigned length);
