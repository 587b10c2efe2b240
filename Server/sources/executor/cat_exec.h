// The executor's builders, scans and index build as the catalog reaches
// them (catalog/exec_calls.h).
#pragma once

// Fills cat_exec_calls with the executor's own functions. Done at load time
// when this file is linked; the server's boot and the fixtures of programs
// that use the catalog's cursors, referential actions or index builds call
// it as well, which links it.
void install_cat_exec_calls();
