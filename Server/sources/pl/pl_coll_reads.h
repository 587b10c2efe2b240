// Installs the PL layer's collection reads for the table-function scan
// (executor/plcoll_read_iface.h). Called by init_proc_env.
#pragma once

void pl_install_coll_reads();
// The row sink of pipelined functions under a table-function scan
// (interp_pipe.cpp); installed by pl_install_coll_reads.
void pl_install_pipe_sink();
