// Every session's state of the packages it uses: the package variables,
// made when the session first touches one of them and set by the package's
// "$INIT" unit; dropped when the catalog advances the package's generation
// (OR REPLACE, RECOMPILE, DROP) and when the session ends.
#pragma once

#include <cstdint>

struct PlRun;
struct SessionState;
struct ZPVar;

// The cell (no reference followed) of package variable address v (above 4095: index | package id
// << 12, with the system bit for database 1's system packages) in the
// session's state of that package, made and initialised first when needed.
// p is the address for an error's position, as for pl_raise.
ZPVar *pl_pack_var_slot(PlRun &r, int32_t v, int32_t p);

// Frees every package state of the session (its end).
void pl_free_session_packages(SessionState *sess);
