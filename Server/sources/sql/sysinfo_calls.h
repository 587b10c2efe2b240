// Installs what the system information functions need of the layers above
// types (sysinfo_calls, types/system/sysinfo_func.h): catalog names, the
// mount table, the analysis of a type text and the thread's transaction
// times and statement clock. Done at boot with the catalog cache.
#pragma once

void install_sysinfo_calls();
