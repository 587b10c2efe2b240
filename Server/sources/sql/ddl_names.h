// The written name of an object a DDL statement creates: its dot-separated
// parts and the schema they name.
#pragma once

#include <string>
#include <vector>

struct Thd;

// Longest name part a DDL statement accepts, in bytes, less one.
constexpr size_t kDdlNameMax = 128;

// Contract: splits written at its dots into one to three parts (database,
// schema, name). Four or more raise 279 (OBJ_NAME_ERR) with the first part;
// a part of kDdlNameMax bytes or more raises 305 (NAME_TOO_LONG). A
// database part is only measured.
std::vector<std::string> ddl_name_parts(const char *written);

// The schema the parts name: with two or more parts the one before the
// name, which must exist (280, SCHEMA_NOT_EXIST, with its name), else the
// session's current schema.
int ddl_name_schema(Thd *thd, const std::vector<std::string> &parts);

// The target of a CREATE: the session's database, the schema the written
// name gives (as above) and the bare name; the owner is the caller's to set.
struct DdlTarget {
  int db = 0;
  int schema = 0;
  int owner = 0;
  std::string name;
};
DdlTarget ddl_target(Thd *thd, const char *written);
