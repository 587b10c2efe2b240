// The user-defined types as the type table sees them: forwards to the calls
// the catalog and the PL layer install (types/udt_calls.h).
#include "types/udt_calls.h"

#include "frame/error.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/udt_pack_iface.h"

UdtTypeCalls udt_type_calls = {nullptr, nullptr};
UdtValueCalls udt_value_calls = {};

const UdtValueCalls &udt_values() {
  if (udt_value_calls.unpack == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return udt_value_calls;
}

TType *get_udt(int32_t type_id, int db) {
  return udt_type_calls.by_id != nullptr ? udt_type_calls.by_id(type_id, db) : nullptr;
}

// session non-null: an ordinary use, which holds the type's object lock in S
// to the end of the transaction.
TType *get_udt(int32_t db, int32_t schema, const char *name, void *session) {
  return udt_type_calls.by_name != nullptr ? udt_type_calls.by_name(db, schema, name, session != nullptr) : nullptr;
}

void udt_output(ZPVar *v, SessionState *session) {
  if (udt_value_calls.output == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  udt_value_calls.output(v, session);
}

void udt_output_typed(ZPVar *v, TType *type, SessionState *session) {
  if (udt_value_calls.output_typed == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  udt_value_calls.output_typed(v, type, session);
}

Operator *get_udt_operator(const char *symbol, TType *left, TType *right) {
  return udt_value_calls.op != nullptr ? udt_value_calls.op(symbol, left, right) : nullptr;
}

int get_udt_len(PlsObj *obj) {
  if (udt_value_calls.flat_len == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return udt_value_calls.flat_len(obj);
}

void pack_udt_data(PlsObj *obj, char *dst, int len) {
  if (udt_value_calls.pack == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  udt_value_calls.pack(obj, dst, len);
}
