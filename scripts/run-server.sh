#!/usr/bin/env bash
# Starts the server in the foreground on a single-node home directory laid
# out as an installed server:
#   <home>/BIN/zeptdb   the program, refreshed from the build at every run,
#                       with zept_init.sql (the system packages a new
#                       database creates at its first start)
#   <home>/SETUP/       zept.ini, trust.ini, types.ini, mount.ini and
#                       datafile.ini (made on the first run)
#   <home>/ZPLOG/       ERROR.LOG, EVENT.LOG, TRACE.LOG
#   <home>/ZHOME/       the database (control files, redo, tablespaces)
# The home lives outside the build directory, so `make clean` never touches a
# database or its configuration.
#
# Usage: run-server.sh BUILD_DIR HOME_DIR ["name=value name=value ..."]
# The settings go into zept.ini at this start (before a new home's database
# is made, so they can choose its sizes); the server keeps them there.
#
# A new home starts small (about 400 MB with the program): one data, one
# temporary and one undo file of 64 MiB (SETUP/datafile.ini lists them; the
# files grow by def_file_step_size as data arrives), two redo files of
# 32 MiB and 1 MiB chunks. The settings given on the command line are applied
# after these, so they can replace them. A home the server makes by itself, without
# this script, keeps the server's own sizes.
set -euo pipefail
build=$1
home=$(realpath -m "$2")
# "a=1 b=2" becomes the server's "a=1,b=2".
read -ra settings <<< "${3:-}"
user_ini=$(IFS=,; echo "${settings[*]}")
small_ini="def_data_space_size=64,def_temp_space_size=64,def_undo_space_size=64,def_redo_file_size=32,size_per_chunk=1"
src="$build/Server/zeptdb"
if [ ! -x "$src" ]; then
  echo "The server program $src is not built." >&2
  exit 1
fi
# The files of the basic tablespaces of a new database, one of each kind, in
# the standard directories (the format has no comments: every word other than
# a section header is a file; datafile.txt beside it explains the sizes).
write_datafile_ini() {
  printf '%s\n' '#DATA_FILES' '/DATA/DATA1.DBF' '#TEMP_FILES' '/TEMP/TEMP1.DBF' \
    '#UNDO_FILES' '/UNDO/UNDO1.DBF' > SETUP/datafile.ini
}
write_datafile_txt() {
  cat > SETUP/datafile.txt <<'TXT'
How this home's database was sized (read when the database is created, at
the first start; later changes to datafile.ini have no effect):

datafile.ini lists the files of the first data, temporary and undo
tablespaces, one path a line under #DATA_FILES, #TEMP_FILES and #UNDO_FILES
(/DATA, /TEMP and /UNDO are the directories of mount.ini). List more paths
under a header for more tablespaces (at most 32 each); a header with no path
means the count of init_data_space_num, init_temp_space_num or
init_undo_space_num in zept.ini. Without datafile.ini the server makes 4 data,
2 temporary and 2 undo files.

The sizes are in zept.ini, in MiB:
  def_data_space_size, def_temp_space_size, def_undo_space_size
                       first size of each file (64 here, at least 64);
  def_file_step_size   what a full file grows by (64);
  max_file_size        largest data or temporary file (-1: no limit);
  def_redo_file_size   each of the two redo files (32 here); larger redo
                       files mean fewer checkpoints under heavy writing;
  size_per_chunk       the unit a table's storage grows by (1 here; fixed
                       when the database is created; 8 suits large tables).
A database of many GB: larger first sizes avoid many growth steps, e.g.
def_data_space_size = 4096 and def_redo_file_size = 1024, set before the
first start (make run ZEPT_INI="def_data_space_size=4096 ...").
TXT
}

mkdir -p "$home/BIN"
# Replace the program by a rename, so that a copy still running keeps its own.
cp "$src" "$home/BIN/.zeptdb.new"
mv -f "$home/BIN/.zeptdb.new" "$home/BIN/zeptdb"
# The script of the system packages (ZP_JOB, ZP_DYNSQL, ...), run by the
# first start of a new database from the program's directory.
if [ -f "$build/Server/zept_init.sql" ]; then
  cp "$build/Server/zept_init.sql" "$home/BIN/.zept_init.sql.new"
  mv -f "$home/BIN/.zept_init.sql.new" "$home/BIN/zept_init.sql"
fi
cd "$home"
if [ ! -f SETUP/zept.ini ]; then
  mkdir -p SETUP
  [ -f SETUP/datafile.ini ] || write_datafile_ini
  [ -f SETUP/datafile.txt ] || write_datafile_txt
  ./BIN/zeptdb "--start-ini=$small_ini" --init-setup
  echo "New home $home: the first start creates the database and prints the SYSDBA initial password."
fi
# The server passes over a name it does not know: a misspelt setting would
# go unnoticed, so every name must be one of zept.ini's.
for kv in "${settings[@]}"; do
  name=${kv%%=*}
  if [ "$name" = "$kv" ] || ! [[ $name =~ ^[A-Za-z0-9_]+$ ]] || ! grep -qiE "^[[:space:]]*$name[[:space:]]*=" SETUP/zept.ini; then
    echo "Unknown setting '$kv': not name=value with a name of $home/SETUP/zept.ini." >&2
    exit 1
  fi
done
# The settings are applied at this start, before a new database is made,
# and the server keeps them in zept.ini.
start_ini=()
[ -z "$user_ini" ] || start_ini=("--start-ini=$user_ini")
# The server runs as a child so that its exit status can be read: 4 is its
# ordered stop after SIGINT or SIGTERM, a normal end of `make run`. A stop
# signal sent to this script is passed on to the server; the explicit stdin
# keeps the console as the server's input.
./BIN/zeptdb "${start_ini[@]}" --child <&0 &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' INT TERM HUP
status=0
while :; do
  wait "$pid" && status=0 || status=$?
  kill -0 "$pid" 2>/dev/null || break
done
# wait returns early when a signal arrives; the status is the server's own
# only once it has ended.
wait "$pid" && status=0 || status=$?
trap - INT TERM HUP
if [ "$status" -eq 4 ]; then
  echo "Server stopped (exit status 4: ordered stop on a signal)."
  exit 0
fi
exit "$status"
