// The buffer-lock calls of the thread clean-up path now come from the buffer
// pools themselves; this header stays for the callers that include it.
#pragma once

#include "storage/buffer.h"
#include "storage/lbuff.h"
