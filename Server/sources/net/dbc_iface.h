// Former name of the session record's header, kept for the files that still
// include it.
#pragma once

#include "net/dbc.h"
