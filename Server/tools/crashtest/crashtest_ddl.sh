#!/usr/bin/env bash
# The ALTER TABLE crash driver: crashtest_ddl.sh <crashtest_ddl_work> <cycles> [seed]
#
# Each cycle starts the workload on a new table of 50,000 rows and kills it
# during its column changes, its REINDEX or the ADD and DROP PARTITION of a
# second, partitioned table: in turn when a column change has written the catalog
# and not yet committed (CP_DDL_CATALOG), when a rebuild has copied the rows
# into the new stores and not yet committed (CP_DDL_COPY), when REINDEX has
# built the index and not yet marked it valid (CP_REINDEX_BUILD), when ADD
# PARTITION has made its stores and written the catalog (CP_DDL_CATALOG,
# its 6th pass), when DROP PARTITION has (7th), when a CREATE, ALTER or
# DROP DOMAIN has (its 8th to 11th pass), when COMMENT has written its row
# (12th), when CREATE TABLESPACE has made its files and not yet written the
# control file (13th), when CREATE, ALTER or DROP SEQUENCE has (14th to
# 16th; a 17th never comes, and that run is killed once it is done), when CREATE VIEW, CREATE OR REPLACE VIEW or DROP VIEW has written
# the catalog (a cycle of its own over a small table: CP_DDL_CATALOG,
# passes 1 to 3), and at a random time after the table was filled. Then
# verify mode recovers and checks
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
echo "crashtest_ddl: $cycles cycles, seed $seed, in $root"
ct_create
for ((c = 1; c <= cycles; c++)); do
  mode=run
  case $(((c + seed) % 6)) in
    0) at="11:$((RANDOM % 5 + 1))" ;;  # a column change's catalog written (5 per cycle)
    1) at="12:1" ;;                    # the rebuild's copy (ADD ... DEFAULT)
    2) at="13:1" ;;                    # REINDEX built the index, not yet VALID 1
    3) at="11:$((RANDOM % 12 + 6))" ;;  # ADD PARTITION's catalog written (6), DROP PARTITION's (7),
                                        # a domain statement's (8-11), COMMENT's (12), CREATE
                                        # TABLESPACE's files made (13), a sequence statement's (14-16),
                                        # or killed after DONE (17)
    4) mode=views at="11:$((RANDOM % 3 + 1))" ;;  # CREATE, OR REPLACE or DROP VIEW wrote the catalog
    *) at="" ;;
  esac
  # The timed kill comes a random time after the table is filled (polled
  # against the clock, up to 10 minutes for the fill on a loaded machine);
  # a run with a kill moment goes on to it (or to DONE) within 10 minutes.
  wait_us=$(((RANDOM % 40) * 100000))
  [ -n "$at" ] && wait_us=600000000
  # A port another run took makes the start fail before the workload did
  # anything: it is started again on another port.
  for attempt in 1 2 3 4 5; do
    new_port
    CRASHTEST_KILL_AT=$at ./bin/crashtest_ddl_work $mode "$c" --child "$ini" >"run$c.out" 2>"run$c.err" &
    pid=$!
    ct_kill_after "run$c.out" "^(TABLE|VIEWS) " 600000000 "$wait_us" "^DONE "
    grep -aqE "^(TABLE|VIEWS) " "run$c.out" || ! grep -aq "Socket bind error" "run$c.err" || continue
    break
  done
  if grep -aq "^FAILED " "run$c.out"; then
    echo "crashtest_ddl: cycle $c: an ALTER failed"
    grep -a "^FAILED " "run$c.out"
    keep=1
    exit 1
  fi
  # A named moment other than the one that never comes must have killed the run.
  if [ -n "$at" ] && [ "$at" != "11:17" ] && ! grep -aq "^KILLPOINT" "run$c.out"; then
    echo "crashtest_ddl: cycle $c: the kill moment $at never came"
    keep=1
    exit 1
  fi
  grep -aE '^(TABLE|DOMAIN|VIEWS|BEGIN|ACK) ' "run$c.out" >>acks
  how="timed kill"
  [ "$at" = "11:17" ] && how="killed once done"
  grep -aq "^KILLPOINT" "run$c.out" && how="killed at $(grep -a "^KILLPOINT" "run$c.out" | head -1 | cut -d' ' -f2-)"
  ct_verify_cycle "$how"
  # Killed in the REINDEX build, the index is VALID 0 and verify built it again.
  if [ "$at" = "13:1" ] && grep -aq "^KILLPOINT" "run$c.out" && ! grep -aq "^REDONE CT_$c\$" "verify$c.out"; then
    echo "crashtest_ddl: cycle $c ($how): the index was not left VALID 0 for REINDEX to complete"
    keep=1
    exit 1
  fi
  echo "cycle $c ($how): $(grep -ac '^ACK' "run$c.out") steps acknowledged; $(tail -1 "verify$c.out")"
done
