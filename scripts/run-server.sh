#!/usr/bin/env bash
# Starts the server in the foreground on a single-node home directory laid
# out as an installed server:
#   <home>/BIN/zeptdb   the program, refreshed from the build at every run
#   <home>/SETUP/       zept.ini, trust.ini, types.ini, mount.ini (made on the first run)
#   <home>/ZPLOG/       ERROR.LOG, EVENT.LOG, TRACE.LOG
#   <home>/ZHOME/       the database (control files, redo, tablespaces)
# The home lives outside the build directory, so `make clean` never touches a
# database or its configuration.
set -euo pipefail
build=$1
home=$(realpath -m "$2")
src="$build/Server/zeptdb"
if [ ! -x "$src" ]; then
  echo "The server program is not built yet; everything else was built in $build."
  exit 0
fi
mkdir -p "$home/BIN"
# Replace the program by a rename, so that a copy still running keeps its own.
cp "$src" "$home/BIN/.zeptdb.new"
mv -f "$home/BIN/.zeptdb.new" "$home/BIN/zeptdb"
cd "$home"
if [ ! -f SETUP/zept.ini ]; then
  ./BIN/zeptdb --init-setup
  echo "New home $home: the first start creates the database and prints the SYSDBA initial password."
fi
# The server runs as a child so that its exit status can be read: 4 is its
# ordered stop after SIGINT or SIGTERM, a normal end of `make run`. A stop
# signal sent to this script is passed on to the server; the explicit stdin
# keeps the console as the server's input.
./BIN/zeptdb --child <&0 &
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
