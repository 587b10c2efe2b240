#!/usr/bin/env bash
# Starts the server in the foreground on a single-node home directory; the
# directory is created, with the setup files, on the first run.
set -euo pipefail
build=$1
home=$(realpath -m "$2")
bin="$build/Server/zeptdb"
if [ ! -x "$bin" ]; then
  echo "The server program is not built yet; everything else was built in $build."
  exit 0
fi
if [ ! -d "$home" ]; then
  mkdir -p "$home"
  "$bin" --init-setup -D"$home"
fi
exec "$bin" --child -D"$home"
