#!/usr/bin/env bash
# The DDL-under-writers crash driver: crashtest_churn.sh <crashtest_ddl_work> <cycles> [seed]
#
# Each cycle runs the churn workload of ddl_work.cpp on tables of its own: a
# writer session inserts rows one a statement while the main session
# repeats ADD COLUMN ... DEFAULT (a rebuild), CREATE INDEX, DROP COLUMN,
# DROP INDEX and TRUNCATE of a scratch table. Every other cycle kills it
# at the n-th commit of such a statement before the stores it gave up are
# dropped (CP_DDL_DROPS, n from 1 to 10); the others at a random time up to
# 3 s after the tables are made. Then verify mode recovers and checks every
# table made so far against the acknowledged lines, and that the allocated
# stores are those the catalog reaches. Strict commit is on. The
# installation lives in a temporary directory, removed unless a check
# failed.
set -u
work=$1
cycles=${2:-4}
seed=${3:-$RANDOM}
. "$(dirname "$0")/crash_install.sh"
ct_install churncrash "$work" crashtest_ddl_work
RANDOM=$seed
export ZEPT_INIT_PASSWORD="Crash_$seed$$"
ini_base="--start-ini=data_buff_mem=32,swap_buff_mem=64,system_sga_mem=32,def_data_space_size=256"
ini_base+=",def_temp_space_size=64,def_undo_space_size=128,def_redo_file_size=32,strictly_commit=true"
echo "crashtest_churn: $cycles cycles, seed $seed, in $root"
ct_create
for ((c = 1; c <= cycles; c++)); do
  at=""
  (((c + seed) % 2 == 0)) && at="14:$((RANDOM % 10 + 1))"
  # The tables are made within 10 minutes on a loaded machine; a named
  # moment comes within 10 minutes after that.
  wait_us=$(((RANDOM % 30 + 1) * 100000))
  [ -n "$at" ] && wait_us=600000000
  # A port another run took makes the start fail before the workload did
  # anything: it is started again on another port.
  for attempt in 1 2 3 4 5; do
    new_port
    CRASHTEST_KILL_AT=$at ./bin/crashtest_ddl_work churn "$c" --child "$ini" >"run$c.out" 2>"run$c.err" &
    pid=$!
    ct_kill_after "run$c.out" "^CHURN " 600000000 "$wait_us"
    grep -aq "^CHURN " "run$c.out" || ! grep -aq "Socket bind error" "run$c.err" || continue
    break
  done
  if grep -aq "^FAILED " "run$c.out"; then
    echo "crashtest_churn: cycle $c: a DDL statement failed"
    grep -a "^FAILED " "run$c.out"
    keep=1
    exit 1
  fi
  if [ -n "$at" ] && ! grep -aq "^KILLPOINT" "run$c.out"; then
    echo "crashtest_churn: cycle $c: the kill moment $at never came"
    tail -3 "run$c.err"
    keep=1
    exit 1
  fi
  grep -aE '^(CHURN|BEGIN|ACK|W|REFILL) ' "run$c.out" >>acks
  how="timed kill"
  grep -aq "^KILLPOINT" "run$c.out" && how="killed at $(grep -a "^KILLPOINT" "run$c.out" | head -1 | cut -d' ' -f2-)"
  ct_verify_cycle "$how"
  echo "cycle $c ($how): $(grep -ac '^ACK' "run$c.out") DDL steps and $(grep -ac '^W ' "run$c.out") rows acknowledged; $(tail -1 "verify$c.out")"
done
