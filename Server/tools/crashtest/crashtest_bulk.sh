#!/usr/bin/env bash
# The bulk-load crash driver: crashtest_bulk.sh <crashtest_bulk_work> <cycles> [seed]
#
# Each cycle makes a table of 100 committed rows, then bulk-loads 20,000
# more in a transaction of its own (the heap bulk inserter, the table loader
# and the parallel inserter, which keeps an index, in turn), whose rows are
# on disk when the load returns; the
# workload is killed while that transaction is open, at once or a little
# later; cycles 2 and 3 of every four are killed inside the load instead, at one of
# its store appends, either once the store's undo item is durable and
# nothing of the append is, or once the append is done (the parallel
# inserter: when a task is about to store a row picked at random). Verify mode recovers and checks that every table holds exactly its
# committed rows, that the stores of the loads are gone from the chains and
# that no local store is left over. The installation lives in a temporary
# directory, removed unless a check failed.
set -u
work=$1
cycles=${2:-2}
seed=${3:-$RANDOM}
. "$(dirname "$0")/crash_install.sh"
ct_install bulkcrash "$work" crashtest_bulk_work
RANDOM=$seed
export ZEPT_INIT_PASSWORD="Crash_$seed$$"
ini_base="--start-ini=data_buff_mem=32,swap_buff_mem=64,system_sga_mem=32,def_data_space_size=256"
ini_base+=",def_temp_space_size=64,def_undo_space_size=128,def_redo_file_size=32,strictly_commit=true"
echo "crashtest_bulk: $cycles cycles, seed $seed, in $root"
ct_create
for ((c = 1; c <= cycles; c++)); do
  hows=(import load import2)
  how=${hows[$(((c + seed) % 3))]}
  kill_at=""
  kill_row=""
  # The import appends one store, the load one per insert task (two); the
  # parallel inserter is stopped at one of its 20,000 rows instead.
  k=1
  [ "$how" = load ] && k=$((1 + RANDOM % 2))
  if ((c % 4 >= 2)); then
    if [ "$how" = import2 ]; then kill_row=$((1 + RANDOM % 20000)); else kill_at="$k,$((RANDOM % 2))"; fi
  fi
  # A port another run took makes the start fail before the workload did
  # anything: it is started again on another port.
  for attempt in 1 2 3 4 5; do
    new_port
    BULK_KILL_APPEND=$kill_at BULK_KILL_ROW=$kill_row ./bin/crashtest_bulk_work run "$c" "$how" --child "$ini" \
      >"run$c.out" 2>"run$c.err" &
    pid=$!
    ct_kill_after "run$c.out" "^READY" 600000000 "$(((RANDOM % 10) * 100000))"
    grep -aq "^READY" "run$c.out" || ! grep -aq "Socket bind error" "run$c.err" || continue
    break
  done
  if ! grep -aq "^READY" "run$c.out"; then
    echo "crashtest_bulk: cycle $c ($how): the load did not get ready"
    tail -n 5 "run$c.out" "run$c.err"
    keep=1
    exit 1
  fi
  grep -aE '^TABLE ' "run$c.out" >>acks
  at="${kill_at:+ at append $kill_at}${kill_row:+ at row $kill_row}"
  ct_verify_cycle "$how$at"
  echo "cycle $c ($how$at): $(grep -ao '^READY.*' "run$c.out"), $(tail -1 "verify$c.out")"
done
