#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; runs apt-get only
# when something is missing, so it is cheap to call before every build.
set -euo pipefail
pkgs=(g++ cmake ninja-build ccache bison make python3 libgtest-dev libgmock-dev
      libbenchmark-dev libpcre3-dev liblz4-dev unixodbc-dev libxerces-c-dev
      rapidjson-dev libaio-dev libssl-dev openssl unicode-data libc-bin time
      libpq-dev lld wamerican libedit-dev python3-venv
      # database links to ODBC data sources: the driver manager and the test drivers
      unixodbc libsqliteodbc odbc-postgresql sqlite3
      # the server the PostgreSQL link tests and the comparison benches start
      # in a directory of their own
      postgresql-15)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The package starts a cluster of its own where it can; nothing here uses it.
  if [[ " ${missing[*]} " == *" postgresql-15 "* ]] && command -v pg_ctlcluster >/dev/null; then
    $SUDO pg_ctlcluster 15 main stop >/dev/null 2>&1 || true
  fi
fi
