#!/usr/bin/env bash
# The ALTER TABLE crash driver: crashtest_ddl.sh <crashtest_ddl_work> <cycles> [seed]
#
# Each cycle starts the workload on a new table of 50,000 rows and kills it
# during its column changes: in turn when an ALTER has written the catalog
# and not yet committed (CP_DDL_CATALOG), when a rebuild has copied the rows
# into the new stores and not yet committed (CP_DDL_COPY), and at a random
# time after the table was filled. Then verify mode recovers and checks
# every table made so far against the acknowledged steps. Strict commit is
# on. The installation lives in a temporary directory, removed unless a
# check failed.
set -u
work=$1
cycles=${2:-4}
seed=${3:-$RANDOM}
. "$(dirname "$0")/crash_install.sh"
ct_install ddlcrash "$work" crashtest_ddl_work
RANDOM=$seed
export ZEPT_INIT_PASSWORD="Crash_$seed$$"
ini_base="--start-ini=data_buff_mem=32,swap_buff_mem=64,system_sga_mem=32,def_data_space_size=256"
ini_base+=",def_temp_space_size=64,def_undo_space_size=128,def_redo_file_size=32,strictly_commit=true"
new_port() { ini="$ini_base,listen_port=$((10000 + (RANDOM * 7 + $$) % 9000))"; }
# Verify mode (args: output tag), retried with another port on a bind error.
verify() {
  local t
  for t in 1 2 3 4 5; do
    new_port
    ./bin/crashtest_ddl_work verify acks --child "$ini" >"$1.out" 2>"$1.err"
    rc=$?
    grep -aq "Socket bind error" "$1.err" || return $rc
  done
  return $rc
}
: >acks
echo "crashtest_ddl: $cycles cycles, seed $seed, in $root"
if ! verify create; then
  echo "crashtest_ddl: the database could not be made"
  tail -5 create.out create.err
  keep=1
  exit 1
fi
for ((c = 1; c <= cycles; c++)); do
  case $(((c + seed) % 3)) in
    0) at="11:$((RANDOM % 5 + 1))" ;;  # an ALTER's catalog written (5 per cycle)
    1) at="12:1" ;;                    # the rebuild's copy (ADD ... DEFAULT)
    *) at="" ;;
  esac
  new_port
  CRASHTEST_KILL_AT=$at ./bin/crashtest_ddl_work run "$c" --child "$ini" >"run$c.out" 2>"run$c.err" &
  pid=$!
  # The timed kill comes a random time after the table is filled (polled
  # against the clock, up to 10 minutes for the fill on a loaded machine).
  end=$((${EPOCHREALTIME/./} + 600000000))
  {
    while ((${EPOCHREALTIME/./} < end)) && ! grep -aq "^TABLE " "run$c.out"; do
      sleep 0.05
      kill -0 "$pid" || break
    done
    end=$((${EPOCHREALTIME/./} + (RANDOM % 40) * 100000))
    while ((${EPOCHREALTIME/./} < end)) && ! grep -aq "^DONE " "run$c.out"; do
      sleep 0.05
      kill -0 "$pid" || break
    done
    kill -9 "$pid"
    wait "$pid"
  } 2>/dev/null
  pid=0
  if grep -aq "^FAILED " "run$c.out"; then
    echo "crashtest_ddl: cycle $c: an ALTER failed"
    grep -a "^FAILED " "run$c.out"
    keep=1
    exit 1
  fi
  grep -aE '^(TABLE|BEGIN|ACK) ' "run$c.out" >>acks
  how="timed kill"
  grep -aq "^KILLPOINT" "run$c.out" && how="killed at $(grep -a "^KILLPOINT" "run$c.out" | head -1 | cut -d' ' -f2-)"
  verify "verify$c"
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "crashtest_ddl: cycle $c ($how): verify failed ($rc)"
    grep -av "^Perform\|^ok" "verify$c.out" | tail -20
    tail -5 "verify$c.err"
    keep=1
    exit 1
  fi
  echo "cycle $c ($how): $(grep -ac '^ACK' "run$c.out") steps acknowledged; $(tail -1 "verify$c.out")"
done
