// Stand-in for the catalog's database lookup; see dbinfo_iface.h.
#include "catalog/dbinfo_iface.h"

#include "charset/charset.h"
#include "frame/error.h"

// The system database (1) is created with UTF-8 and the general collation;
// other databases come with the database records.
bool get_db_info(int db_id, DBInfo *info) {
  if (db_id != 1) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  info->id = 1;
  info->charset = &zp_charset_utf8_general_ci;
  return true;
}

const CharSet *get_db_charset(int db_id) {
  DBInfo info{};
  if (!get_db_info(db_id, &info)) return nullptr;
  return info.charset;
}
