// Stand-ins: see ftidx_iface.h.
#include "catalog/ftidx_iface.h"

#include "frame/error.h"

Filter *load_filter(const char *) { return nullptr; }
Lexer *load_lexer(const char *) { return nullptr; }

VocableTable *load_vocable_table(const char *name, bool) {
  if (name == nullptr || *name == '\0') return nullptr;
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void build_rtree_index(Index *, Table *, bool, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void build_fullt_index(Index *, Table *, bool, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
