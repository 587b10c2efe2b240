// The interpreter's collection reads that the table-function scan uses:
// the kind of a procedural-language value, the member count and members of
// nested tables and varrays, and the attributes of an object. The PL layer
// installs its reads in plcoll_reads at start-up (pl/pl_coll_reads.cpp);
// the default refuses each with "not supported" (245), for programs that
// never start PL. Tests install doubles.
#pragma once

#include <cstdint>

struct PlsObj;
struct Record;
struct ZPVar;

struct PlCollReads {
  // The kind of obj: 1005 nested table, 1004 varray, 1001 object, or any
  // other type id.
  int32_t (*kind)(const PlsObj *obj);
  // The member count of a nested table or varray (members count from 1;
  // a nested table may have deleted members below it).
  int32_t (*count)(const PlsObj *obj);
  // Whether member idx exists.
  bool (*tab_member_exist)(PlsObj *coll, int32_t idx);
  bool (*varray_member_exist)(PlsObj *coll, int32_t idx);
  // Reads member idx into out (a copy the cell owns, or a borrowed one).
  void (*get_tab_member)(PlsObj *coll, int32_t idx, ZPVar *out);
  void (*get_varray_member)(PlsObj *coll, int32_t idx, ZPVar *out);
  // The attribute count of an object (the field count of a record).
  int32_t (*attr_count)(const PlsObj *obj);
  // Copies the attributes of an object (the fields of a record) into the
  // cells of rec (which has room for them) as views, and sets its column
  // count to their number.
  void (*object_to_record)(PlsObj *obj, Record *rec);
  // The sink of the rows a pipelined function pipes while the scan
  // evaluates it (null: no pipelined functions): open hides any sink of an
  // enclosing scan and gives a token; close restores it and gives the rows
  // piped meanwhile as a nested table the caller owns, or null when none
  // was piped.
  void *(*pipe_open)();
  PlsObj *(*pipe_close)(void *token);
};
extern PlCollReads plcoll_reads;
// The stand-in reads (the default of plcoll_reads).
extern const PlCollReads plcoll_reads_default;
