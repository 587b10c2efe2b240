// The boot sequence's process state; the boot module (frame/boot.h) defines it.
#pragma once

#include "frame/boot.h"
