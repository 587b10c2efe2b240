// The transaction clock check of the global-clock model: a thread on a
// master node finds the smallest start clock of the active main
// transactions of the cluster (or the global clock at the check's start,
// when smaller) and announces it, so that every node advances its check
// transaction id past the commit-log blocks older than it.
#pragma once

#include <cstdint>

struct MsgTClockReq;
struct MsgTClockRes;
struct MsgTClockNot;

void init_trans_check_maint();
void on_trans_clock_request(const MsgTClockReq *msg);
void on_trans_clock_response(const MsgTClockRes *msg);
void on_trans_clock_notify(const MsgTClockNot *msg);
uint64_t get_min_active_clock();
// Thread loop (kind 41) and its start at boot after the first checkpoint.
void trans_check_clock_maint_daem();
void start_trans_check_clock_thds();
