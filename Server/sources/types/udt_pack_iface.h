// The packed form of object, varray and nested-table values (kinds 1001,
// 1004 and 1005), as the row builders store them. The object types are not
// part of the build yet: both calls raise "not supported" (245).
#pragma once

struct PlsObj;

// The byte length of obj's packed form.
int get_udt_len(PlsObj *obj);
// Writes obj's packed form of len bytes to dst.
void pack_udt_data(PlsObj *obj, char *dst, int len);
