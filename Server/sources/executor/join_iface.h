// The FROM sub-query operator lives in executor/subqry.h; this header stays
// for the files that include it by its former name.
#pragma once

#include "executor/subqry.h"
