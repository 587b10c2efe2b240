// Checkpoints as the redo log uses them. The checkpoint manager does not exist
// yet: see chkpt_iface.cpp.
#pragma once

// Wakes the checkpoint thread (the redo writer calls it when the redo since
// the last checkpoint grows too long).
void wakeup_chkpt_maint();
// A forced checkpoint; full takes the current redo position.
void forcibly_checkpoint(bool full);
