#!/usr/bin/env bash
# The crash-test driver: crashtest.sh <crashtest_work program> <cycles> [seed]
#
# Each cycle starts the workload (recovery of the previous cycle's kill
# included), kills it with SIGKILL after a random time, then starts it in
# verify mode, which recovers again and checks every acknowledged
# transaction against the rows it finds. Redo files of 32 MiB and a
# checkpoint delay of 1 minute keep redo switches and checkpoints in the
# runs; strict commit is on. Every third cycle about one write or sync of
# the redo and data files in 200 fails while the workload runs. Each cycle
# also names a moment at which the workload kills itself (CRASHTEST_KILL_AT,
# the kinds of crash_point in storage/datafile.h): mid checkpoint, after a
# data block write, between a redo write and its sync, at a redo switch, an
# undo unit, a store append, an index split, during roll-forward or the boot
# rollback; the timed kill comes when that moment does not. The
# installation lives in a temporary directory that is removed unless a
# check failed.
set -u
work=$1
cycles=${2:-10}
seed=${3:-$RANDOM}
. "$(dirname "$0")/crash_install.sh"
ct_install crash "$work" crashtest_work
RANDOM=$seed
# The workload listens too (a boot step); a port another process holds makes
# its start fail, so each start takes a new one below the kernel's range for
# outgoing connections (and verify tries again).
ini_base="--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,def_data_space_size=256"
ini_base+=",def_temp_space_size=64,def_undo_space_size=64,def_redo_file_size=32,strictly_commit=true"
ini_base+=",checkpoint_delay=1,size_per_chunk=1"
repaired=0
pointed=0
# Kill moments by kind (1..10, see crash_point): the passes to kill at are
# drawn below these bounds.
kill_kinds=(0 2 2 100 300 1 20 3 8 300 30)
echo "crashtest: $cycles cycles, seed $seed, in $root"
# The database and the workload store are made before the first kill (a
# creation cut short is refused at the next start, by design).
ct_create
# Starts the workload (args: output name, its cycle number, faults, kill
# moment, tenths of a second from the end of its boot to the timed kill),
# kills it and collects its lines; how says how it ended. Three sessions
# and the one that keeps a transaction open. The window starts once the
# boot is done, so that a slow (sanitizer or loaded) machine runs
# transactions too; kills during recovery come from the named moments.
run_once() {
  # A port another run took makes the start fail once its boot is done,
  # before any session: it is started again on another port.
  local attempt
  for attempt in 1 2 3 4 5; do
    new_port
    CRASHTEST_FAULTS=$3 CRASHTEST_KILL_AT=$4 ./bin/crashtest_work run "$2" "$((seed + $2))" 3 --child "$ini" \
      >"$1.out" 2>"$1.err" &
    pid=$!
    # Polled against the clock: a loaded machine slows the polls, not the
    # deadline.
    ct_kill_after "$1.out" "^All service started" 240000000 $(($5 * 100000))
    grep -aq "^All service started" "$1.out" || ! grep -aq "Socket bind error" "$1.err" || continue
    break
  done
  grep -aE '^((ACK|ROLLED|INDOUBT|OPEN) [0-9]+ [0-9]+|(UPD|DEL) [0-9]+ [0-9]+ [0-9]+ [0-9]+)$' "$1.out" >>acks
  grep -aq "Repairing database" "$1.out" && repaired=$((repaired + 1))
  if grep -aq "^KILLPOINT" "$1.out"; then
    pointed=$((pointed + 1))
    how="$how, killed at $(grep -a "^KILLPOINT" "$1.out" | head -1 | cut -d' ' -f2-)"
  else
    how="$how, timed kill"
  fi
}
for ((c = 1; c <= cycles; c++)); do
  # Every third cycle runs with injected write and sync faults.
  faults=""
  [ $((c % 3)) -eq 0 ] && faults=200
  kind=$(((c + seed) % 10 + 1))
  at="$kind:$((RANDOM % kill_kinds[kind] + 1))"
  how="run"
  if [ "$kind" -le 8 ]; then
    # A random moment while transactions run; earlier when the named
    # moment comes.
    run_once "run$c" "$c" "$faults" "$at" $((RANDOM % 20))
  else
    # The moments of recovery: the recovery of a run's kill is cut short
    # by a second start (its own transactions numbered as a later cycle).
    run_once "run$c" "$c" "$faults" "" $((5 + RANDOM % 10))
    how="$how; recovery"
    run_once "rec$c" "$((cycles + c))" "" "$at" 5
  fi
  ct_verify_cycle "$how"
  # Recovery checks the chunk bitmaps of every space against the stores;
  # a repair there means a chunk's allocation was lost or doubled.
  if grep -aq "BmpErr" ZPLOG/TRACE*.LOG 2>/dev/null; then
    echo "crashtest: cycle $c: a start repaired a chunk bitmap"
    grep -ah "BmpErr" ZPLOG/TRACE*.LOG | head -5
    keep=1
    exit 1
  fi
  if ! cmp -s ZHOME/CATA/ZEPT.CTL ZHOME/CATA/CTL.BAK; then
    echo "crashtest: cycle $c: ZEPT.CTL and CTL.BAK differ"
    keep=1
    exit 1
  fi
  echo "cycle $c ($how): $(cat run$c.out rec$c.out 2>/dev/null | grep -c '^ACK') acknowledged; $(tail -1 "verify$c.out")"
done
if [ "$repaired" -eq 0 ] && [ "$cycles" -ge 3 ]; then
  echo "crashtest: no start repaired the database"
  keep=1
  exit 1
fi
# Ten cycles name every kind of moment once: some of them must come.
if [ "$pointed" -eq 0 ] && [ "$cycles" -ge 10 ]; then
  echo "crashtest: no cycle was killed at a named moment"
  keep=1
  exit 1
fi
echo "crashtest: $cycles cycles passed ($pointed killed at a named moment) ($(grep -c '^ACK' acks) acknowledged transactions)"
