// Domains as the catalog keeps them: the SYS_DOMAINS row of one domain read
// into a Domain record, by name (schema-qualified or not) or by id. Every
// look-up reads the catalog; nothing is cached here.
#pragma once

#include <cstdint>

// One domain. domain_id 0: none was found (every field is zero or null).
// The texts are blocks of the current memory context, null for NULL
// columns; default_text and check_text only when the caller asked for them.
struct Domain {
  int32_t user_id;
  int32_t schema_id;
  int32_t domain_id;
  char *name;
  char *type_name;
  int32_t length_word;
  bool not_null;
  char *default_text;
  char *check_text;
  bool varying;
};

// The longest accepted name part is one byte under this limit.
constexpr int kDomainNameLimit = 128;

// By name in database db: "schema.name" reads that schema only (an unknown
// schema gives no domain); a bare name reads the session's current schema
// first, then the global domains. A second dot raises 279, a part of 128
// bytes or more 305.
Domain get_domain(int db, const char *name, bool with_defaults);
// By DOMAIN_ID in database db, whatever its schema.
Domain get_domain(int db, int domain_id, bool with_defaults);
