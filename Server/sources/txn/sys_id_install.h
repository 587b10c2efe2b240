// Installs the identifiers of the system type modules (types/system/sys_ids.h):
// the calling thread's transaction id and the id allocator's GUIDs.
#pragma once

void install_sys_id_calls();
