// Name parts of DDL targets; see ddl_names.h.
#include "sql/ddl_names.h"

#include "catalog/schema.h"
#include "frame/error.h"
#include "frame/thd.h"

std::vector<std::string> ddl_name_parts(const char *written) {
  std::vector<std::string> parts;
  const std::string text = written != nullptr ? written : "";
  for (size_t from = 0;;) {
    const size_t dot = text.find('.', from);
    parts.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() > 3) zp_raise(ZP_ERROR, OBJ_NAME_ERR, parts[0].c_str());
  for (const std::string &p : parts)
    if (p.size() >= kDdlNameMax) zp_raise(ZP_ERROR, NAME_TOO_LONG, static_cast<int>(kDdlNameMax));
  return parts;
}

int ddl_name_schema(Thd *thd, const std::vector<std::string> &parts) {
  if (parts.size() < 2) return thd->schema_id;
  const std::string &name = parts[parts.size() - 2];
  const int schema = get_schema_id(thd->db_id, name.c_str());
  if (schema <= 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, name.c_str());
  return schema;
}

DdlTarget ddl_target(Thd *thd, const char *written) {
  const std::vector<std::string> parts = ddl_name_parts(written);
  DdlTarget t;
  t.db = thd->db_id;
  t.name = parts.back();
  t.schema = ddl_name_schema(thd, parts);
  return t;
}
