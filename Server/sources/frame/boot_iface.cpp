// The boot sequence's process state, until the boot module defines it.
#include "frame/boot_iface.h"

volatile int sys_state = 0;
