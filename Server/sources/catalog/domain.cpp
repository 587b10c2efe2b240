// Domain look-ups over SYS_DOMAINS; see domain.h.
#include "catalog/domain.h"

#include <cstring>
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "types/zpvar.h"

namespace domain_impl {

ZPVar bool_key(bool v) {
  ZPVar k{};
  k.val.bytes[0] = v ? 1 : 0;
  k.len = 1;
  k.flags = VAR_NOTNULL;
  return k;
}

// Fills d from the cursor's current row.
void fill_domain(CScan *s, bool with_defaults, Domain &d) {
  d.user_id = get_field_i4(s, "USER_ID");
  d.schema_id = get_field_i4(s, "SCHEMA_ID");
  d.domain_id = get_field_i4(s, "DOMAIN_ID");
  d.name = get_field_str(s, "DOMAIN_NAME");
  d.type_name = get_field_str(s, "TYPE_NAME");
  d.not_null = get_field_bool(s, "NOTNULL");
  d.length_word = get_field_i4(s, "PRECI_SCALE");
  d.varying = get_field_bool(s, "VARYING");
  if (with_defaults) {
    d.default_text = get_field_str(s, "DEF_VAL");
    d.check_text = get_field_str(s, "CHECK_VAL");
  }
}

// The first row of SYS_DOMAINS with DOMAIN_NAME = name and the second key
// key_name = key; true when one filled d.
bool read_domain(int db, const char *name, const char *key_name, ZPVar key, bool with_defaults, Domain &d) {
  Table *t = get_sys_table(0, "SYS_DOMAINS");
  if (t == nullptr) return false;
  ZPVar nk = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, t, "DOMAIN_NAME", &nk, false));
  s->add_key(key_name, &key);
  if (!s->begin() || !s->next()) return false;
  fill_domain(s.get(), with_defaults, d);
  return true;
}

}  // namespace domain_impl

// Contract: resolution order is the qualified schema only; else the
// current schema, then IS_GLOBAL. Errors 279 (two dots, naming the text
// before the first dot) and 305 (a part of 128 bytes or more); an unknown
// schema or no row is no error and gives the all-zero record.
Domain get_domain(int db, const char *name, bool with_defaults) {
  using namespace domain_impl;
  Domain d{};
  if (name == nullptr) return d;
  const std::string text = name;
  const size_t dot = text.find('.');
  std::string schema, dom = text;
  if (dot != std::string::npos) {
    schema = text.substr(0, dot);
    dom = text.substr(dot + 1);
    if (dom.find('.') != std::string::npos) zp_raise(ZP_ERROR, OBJ_NAME_ERR, schema.c_str());
    check_ident_length_func(3, kDomainNameLimit, static_cast<int>(schema.size()), static_cast<int>(dom.size()));
    const int schema_id = get_schema_id(db, schema.c_str());
    if (schema_id == 0) return d;
    read_domain(db, dom.c_str(), "SCHEMA_ID", cata_int_key(schema_id), with_defaults, d);
    return d;
  }
  check_ident_length_func(2, kDomainNameLimit, static_cast<int>(dom.size()));
  if (read_domain(db, dom.c_str(), "SCHEMA_ID", cata_int_key(curr_thd()->schema_id), with_defaults, d)) return d;
  read_domain(db, dom.c_str(), "IS_GLOBAL", bool_key(true), with_defaults, d);
  return d;
}

Domain get_domain(int db, int domain_id, bool with_defaults) {
  Domain d{};
  Table *t = get_sys_table(0, "SYS_DOMAINS");
  if (t == nullptr) return d;
  ZPVar k = cata_int_key(domain_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "DOMAIN_ID", &k, false));
  if (s->begin() && s->next()) domain_impl::fill_domain(s.get(), with_defaults, d);
  return d;
}
