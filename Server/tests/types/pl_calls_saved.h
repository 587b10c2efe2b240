// The value hooks the procedural language installs over the type layer's
// defaults (object copy and free, the nested-table makers of the table
// functions, the collection operations and reads), saved when made and put
// back by restore(): a suite that installs the interpreter's hooks leaves
// the suites after it in the program the defaults they test.
#pragma once

#include "executor/plcoll_read_iface.h"
#include "sql/plcoll_calls.h"
#include "types/var_obj.h"

namespace zp_test {

struct PlCallsSaved {
  VarObjCalls obj = var_obj_calls;
  ObjTabCalls tab = obj_tab_calls;
  PlCollCalls coll = plcoll_calls;
  PlCollReads reads = plcoll_reads;

  void restore() const {
    var_obj_calls = obj;
    obj_tab_calls = tab;
    plcoll_calls = coll;
    plcoll_reads = reads;
  }
};

}  // namespace zp_test
