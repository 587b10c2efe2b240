// The comparison of user-defined values (objects, varrays, nested tables)
// that the equality instructions of PL use; pl/udt_value.cpp carries it.
#pragma once

struct PlsObj;

// 0 equal, -2 not comparable (a NULL attribute took part, or a side has no
// members), anything else not equal; data is a flat form of length bytes.
int udt_cmp(PlsObj *a, PlsObj *b);
int udt_cmp(PlsObj *a, void *data, unsigned length);
int udt_cmp(void *a, void *b, unsigned length);
