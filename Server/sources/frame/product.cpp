// The product text and the build stamp; see frame/process.h.
#include "frame/process.h"

const char *const zp_version_text = "ZeptDB 12.0.0";
const char *const zp_build_info_text = "2025-12-30 12:10:07 BETA-b11508";
