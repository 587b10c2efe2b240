// The error a call raises, for the type tests.
#pragma once

#include "zp_raised.h"

using zp_test::raised;
