// The packed form of object, varray and nested-table values (kinds 1001,
// 1004 and 1005), as the row builders store them (types/udt_flat.h gives
// the layout). Both forward to the PL layer's value calls
// (types/udt_calls.h).
#pragma once

struct PlsObj;

// The byte length of obj's packed form.
int get_udt_len(PlsObj *obj);
// Writes obj's packed form of len bytes to dst.
void pack_udt_data(PlsObj *obj, char *dst, int len);
