// Former name of the trust rules' header, kept for the files that still
// include it.
#pragma once

#include "net/trust.h"
