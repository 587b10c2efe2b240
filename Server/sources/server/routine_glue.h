// The routine catalog's calls into the PL compiler and interpreter
// (routine_calls, catalog/proc_cata.h), installed at start-up.
#pragma once

// Fills routine_calls; called once by the request handler's set-up (and by
// tests that open stored routines).
void install_routine_calls();
