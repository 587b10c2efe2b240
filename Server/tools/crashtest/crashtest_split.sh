#!/usr/bin/env bash
# The let-split crash driver: crashtest_split.sh <crashtest_ddl_work> <cycles> [seed]
#
# Cycle c runs the split workload of ddl_work.cpp on a table of its own
# whose index lets split while rows go in: a B-tree index, an
# index-organised table, a bitmap index and a full-text index in turn
# (cycle 1 the B-tree). Stores are one-MiB chunks, so a let fills after
# some thousands of rows. The run is killed inside the 1st to 3rd let
# split, once the stores of both halves are filled and before the chain
# links the new gstore (CP_LET_LINK). Then verify mode recovers and checks
# the acknowledged rows by a scan, through the index and by their keys,
# adds rows, drops the table and checks that no gstore of it is left and
# that the allocated stores are those the catalog reaches. Strict commit is
# on. The installation lives in a temporary directory, removed unless a
# check failed.
set -u
work=$1
cycles=${2:-4}
seed=${3:-$RANDOM}
. "$(dirname "$0")/crash_install.sh"
ct_install splitcrash "$work" crashtest_ddl_work
RANDOM=$seed
export ZEPT_INIT_PASSWORD="Crash_$seed$$"
ini_base="--start-ini=data_buff_mem=32,swap_buff_mem=64,system_sga_mem=32,def_data_space_size=256"
ini_base+=",def_temp_space_size=64,def_undo_space_size=128,def_redo_file_size=32,strictly_commit=true"
ini_base+=",size_per_chunk=1"
kinds=(fulltext btree iot bitmap)
echo "crashtest_split: $cycles cycles, seed $seed, in $root"
ct_create
for ((c = 1; c <= cycles; c++)); do
  at="15:$((RANDOM % 3 + 1))"
  # The table is made and the kill moment comes (or the run ends, DONE)
  # within 10 minutes each on a loaded machine. A port another run took
  # makes the start fail before the workload did anything: it is started
  # again on another port.
  for attempt in 1 2 3 4 5; do
    new_port
    CRASHTEST_KILL_AT=$at ./bin/crashtest_ddl_work split "$c" --child "$ini" >"run$c.out" 2>"run$c.err" &
    pid=$!
    ct_kill_after "run$c.out" "^SPLIT " 600000000 600000000 "^DONE "
    grep -aq "^SPLIT " "run$c.out" || ! grep -aq "Socket bind error" "run$c.err" || continue
    break
  done
  if ! grep -aq "^KILLPOINT" "run$c.out"; then
    echo "crashtest_split: cycle $c (${kinds[c % 4]}): the kill moment $at never came"
    tail -n 3 "run$c.out" "run$c.err"
    grep -a "REPAIR" ZPLOG/EVENT.LOG | tail -n 3
    keep=1
    exit 1
  fi
  # Each verify checks (and drops) the table of its own cycle only.
  grep -aE '^(SPLIT|W) ' "run$c.out" >acks
  how="${kinds[c % 4]}, killed at $(grep -a "^KILLPOINT" "run$c.out" | head -1 | cut -d' ' -f2-)"
  ct_verify_cycle "$how"
  echo "cycle $c ($how): $(grep -a '^W ' "run$c.out" | tail -1 | cut -d' ' -f3) rows acknowledged; $(tail -1 "verify$c.out")"
done
