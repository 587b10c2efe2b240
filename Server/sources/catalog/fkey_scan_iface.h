// Stand-in of the prepared scan of a referenced-key action record, which
// the referential actions build over the child table. Until they exist no
// scan is built: the record's scan stays null ("not built yet"), and
// nothing reads it before the actions that use it come.
#pragma once

struct FkeyCons;
struct Table;
class Scan;

// The scan of k over its child table, its workspace size stored in k; null
// while no scan can be built.
Scan *make_fkey_scan(Table *parent, FkeyCons *k);
