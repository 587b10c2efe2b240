#!/usr/bin/env bash
# Starts the server in the foreground on a single-node home directory.
set -euo pipefail
build=$1; home=$2
bin="$build/Server/zeptdb"
if [ ! -x "$bin" ]; then
  echo "The server program is not built yet; everything else was built in $build."
  exit 0
fi
exec "$bin" --child -D"$home"
