#!/usr/bin/env bash
# Installs the built programs and the client library under a prefix:
#   <prefix>/bin/zeptdb, <prefix>/bin/zsql, <prefix>/bin/zept_init.sql (the
#                                  system packages a new database creates)
#   <prefix>/lib/libzsqlclient.a   the client library, with the objects of
#                                  the server library it calls, so that a
#                                  program links it with the system libraries
#                                  -lssl -lcrypto -laio -llz4 -lpcre -l:libxerces-c.a -licuuc -licudata -lodbc -lpthread
#                                  (debug information stripped)
#   <prefix>/include/zeptdb/       the headers named on the command line
# Usage: install.sh BUILD_DIR PREFIX HEADER...   (headers of Server/tools/zsql/;
# a name that does not exist there is skipped with a note)
set -euo pipefail
build=$1
dest=$2
shift 2
src=$(cd "$(dirname "$0")/.." && pwd)
zsql_dir=$src/Server/tools/zsql

install -d "$dest/bin" "$dest/lib" "$dest/include/zeptdb"
install -m 0755 "$build/Server/zeptdb" "$build/Server/tools/zsql/zsql" "$dest/bin/"
install -m 0644 "$build/Server/zept_init.sql" "$dest/bin/"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$build/Server/tools/zsql/libzsqlclient.a" "$build/Server/libzeptdb_core.a" "$work" <<'EOF'
# Adds to the client archive the members of the server library that define
# the symbols it leaves undefined, and theirs in turn, until nothing more of
# that library is needed; what stays undefined comes from system libraries.
import os, shutil, subprocess, sys

client, core, work = sys.argv[1:4]

def symbols(archive):
    """{member: (defined, undefined)} of an archive, from nm's portable format."""
    out = subprocess.run(["nm", "-A", "-g", "-P", archive], check=True,
                         capture_output=True, text=True).stdout
    members = {}
    for line in out.splitlines():
        head, _, rest = line.partition("]: ")
        if not rest or "[" not in head:
            continue
        member = head.rsplit("[", 1)[1]
        parts = rest.split()
        defined, undefined = members.setdefault(member, (set(), set()))
        (undefined if parts[1] in ("U", "w", "v") else defined).add(parts[0])
    return members

client_syms = symbols(client)
core_syms = symbols(core)
owner = {}
for member, (defined, _) in core_syms.items():
    for s in defined:
        owner.setdefault(s, member)
have = set().union(*(d for d, _ in client_syms.values()))
need = set().union(*(u for _, u in client_syms.values()))
taken = []
while True:
    missing = {owner[s] for s in need - have if s in owner} - set(taken)
    if not missing:
        break
    for m in sorted(missing):
        taken.append(m)
        have |= core_syms[m][0]
        need |= core_syms[m][1]
out = os.path.join(work, "libzsqlclient.a")
shutil.copyfile(client, out)
if taken:
    subprocess.run(["ar", "x", os.path.abspath(core)] + taken, cwd=work, check=True)
    subprocess.run(["ar", "rs", out] + taken, cwd=work, check=True)
subprocess.run(["strip", "--strip-debug", out], check=True)
EOF
install -m 0644 "$work/libzsqlclient.a" "$dest/lib/"

for h in "$@"; do
  if [ -f "$zsql_dir/$h" ]; then
    install -m 0644 "$zsql_dir/$h" "$dest/include/zeptdb/"
  else
    echo "note: Server/tools/zsql/$h does not exist; not installed"
  fi
done
echo "Installed under $dest: bin/zeptdb, bin/zsql, lib/libzsqlclient.a, include/zeptdb/"
