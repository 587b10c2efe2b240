// Error numbers raised by the type framework and its registries: the names
// come from the shared error list (frame/errors.def).
#pragma once

#include "frame/error.h"
