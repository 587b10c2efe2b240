// Stand-in of the collection reads: see plcoll_read_iface.h.
#include "executor/plcoll_read_iface.h"

#include "frame/error.h"

namespace {

// Fills the table of collection reads with functions that raise ERR_NO_SUPPORT; slots with the
// same signature share one.
[[noreturn]] void refuse() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int32_t no_kind(const PlsObj *) { refuse(); }
int32_t no_count(const PlsObj *) { refuse(); }
bool no_exist(PlsObj *, int32_t) { refuse(); }
void no_member(PlsObj *, int32_t, ZPVar *) { refuse(); }
int32_t no_attrs(const PlsObj *) { refuse(); }
void no_record(PlsObj *, Record *) { refuse(); }

}  // namespace

// The pipe slots stay null instead of refusing, since null is how a scan learns there are no
// pipelined functions.
const PlCollReads plcoll_reads_default = {no_kind,   no_count,  no_exist, no_exist,
                                          no_member, no_member, no_attrs, no_record,
                                          nullptr,   nullptr};
PlCollReads plcoll_reads = plcoll_reads_default;
