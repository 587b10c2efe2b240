// Installs the PL layer's collection reads for the table-function scan
// (executor/plcoll_read_iface.h). Called by init_proc_env.
#pragma once

void pl_install_coll_reads();
