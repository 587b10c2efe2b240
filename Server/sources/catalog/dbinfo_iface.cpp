// Stand-in for the catalog's database lookup; see dbinfo_iface.h.
#include "catalog/dbinfo_iface.h"

#include "frame/error.h"

bool get_db_info(int, DBInfo *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return false;  // not reached: level 3 throws
}

const CharSet *get_db_charset(int db_id) {
  DBInfo info{};
  if (!get_db_info(db_id, &info)) return nullptr;
  return info.charset;
}
