// Process state of the boot sequence read by the frame modules. The boot
// sequence owns and sets it.
#pragma once

extern volatile int sys_state;  // 0 while booting, 1 once all services run
