// The operations of the active transaction model that the request handler
// uses. The transaction layer provides them; until it is built each raises
// "not supported" (no statement can change data yet, so there is nothing to
// undo).
#pragma once

#include <cstdint>

struct TransCtl;

void abort_trans(TransCtl *ctl);
void rollback_cmd(TransCtl *ctl, uint32_t cmd_no);
void inactive_trans(TransCtl *ctl);
void free_trans_locks(TransCtl *ctl);
void reset_trans_ctl(TransCtl *ctl);
// The work registered for a failed command.
void do_all_on_cmd_err();
