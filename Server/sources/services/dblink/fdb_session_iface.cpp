// Stand-in of the ODBC link session: see fdb_session_iface.h.
#include "services/dblink/fdb_session_iface.h"

#include "frame/error.h"

// Every method here raises ERR_NO_SUPPORT without looking at its arguments, so a caller never gets
// a null or false to test.
LinkResult *FDBSession::DirectExcute(char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
bool FDBSession::ExecuteDml(char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void FDBSession::MakeRemoteTableFields(RemoteTable *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
bool FDBSession::Login(const char *, short, const char *, const char *, const char *, const char *) {
  // The missing return relies on zp_raise not coming back.
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
bool FDBSession::Login(char *, char *, char *, const char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
