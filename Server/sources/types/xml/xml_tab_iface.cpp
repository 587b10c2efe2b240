// Stand-in for the nested tables of the procedural language, which are not
// part of this build yet: a table function cannot deliver its rows.
#include "frame/error.h"
#include "types/xml/xml_tab_iface.h"

XmlTab *xml_tab_new(int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void xml_tab_add_row(XmlTab *, const ZPVar *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void xml_tab_result(XmlTab *, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
