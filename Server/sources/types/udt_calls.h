// The calls through which the type table reaches the user-defined types
// (object, VARRAY and nested-table types kept in the catalog) and their
// values, which live in the layers above: the catalog installs the lookups
// at start-up, the PL layer the value operations (flat form, text form,
// comparison). Until a call is installed the lookups find no type and the
// value operations raise "not supported" (245).
#pragma once

#include <cstdint>

struct Operator;
struct PlsObj;
struct SessionState;
struct TType;
struct ZPVar;

struct UdtTypeCalls {
  // The descriptor of type id type_id of database db (0: the session's),
  // null when none.
  TType *(*by_id)(int32_t type_id, int db);
  // The descriptor of the type name (qualified or not) of schema (0 or
  // less: the session's current schema) in db; lock taken when set.
  TType *(*by_name)(int32_t db, int32_t schema, const char *name, bool lock);
};
extern UdtTypeCalls udt_type_calls;

struct UdtValueCalls {
  // The byte length of the flat form of obj (0 for null or another kind).
  int (*flat_len)(PlsObj *obj);
  // Writes obj's flat form of len bytes (0: computed) to dst.
  void (*pack)(PlsObj *obj, char *dst, int len);
  // The client output of a user-defined value.
  void (*output)(ZPVar *v, SessionState *session);
  // The same for a value of the known type type (a flat form is written
  // straight from its bytes, the member types taken from type).
  void (*output_typed)(ZPVar *v, TType *type, SessionState *session);
  // The "=" / "<>" operator of two user-defined types, null when none.
  Operator *(*op)(const char *symbol, TType *left, TType *right);
  // The PL value of a flat form of type type_id (71 when it does not fit).
  PlsObj *(*unpack)(bool global, const void *flat, uint32_t len, int type_id);
  // A new value of type from argc argument cells (constructors).
  PlsObj *(*construct)(TType *type, ZPVar *args, int argc);
  // Attribute n (from 0) of an object value, element index (from 1) of a
  // collection value (PL or flat form), as a borrowed view.
  void (*attr)(const ZPVar *v, int n, ZPVar *out);
  void (*elem)(const ZPVar *v, int index, ZPVar *out);
  // The column check of a value of type (rebuilt and fitted).
  void (*check_cell)(ZPVar *v, TType *type);
  // 0 equal, -2 unknown, else unequal.
  int (*compare)(const ZPVar *a, const ZPVar *b, TType *type);
};
extern UdtValueCalls udt_value_calls;
// The value calls, raising "not supported" (245) until installed.
const UdtValueCalls &udt_values();
