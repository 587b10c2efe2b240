# Sourced by the crash drivers: ct_install <tag> <program> <installed name>
# makes the installation in a new temporary directory /tmp/zp_<tag>_XXXXXX
# (root): the program copied into bin/ under its installed name and the data
# file list in SETUP/, then enters it (ct_prog: the installed name). At exit the workload in pid (when not
# 0) is killed and the directory removed, unless keep=1 (a check failed).
ct_install() {
  ct_name=$(basename "$0" .sh)
  ct_prog=$3
  root=$(mktemp -d "/tmp/zp_$1_XXXXXX")
  pid=0
  trap ct_cleanup EXIT
  mkdir -p "$root/bin" "$root/SETUP"
  cp "$2" "$root/bin/$3"
  printf '#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n' >"$root/SETUP/datafile.ini"
  cd "$root" || exit 2
}
ct_cleanup() {
  if [ "$pid" != 0 ]; then kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  if [ "${keep:-0}" = 1 ]; then echo "$ct_name: kept $root"; else rm -rf "$root"; fi
}

# After ct_install and ini_base: new_port sets ini (ini_base with a new
# listening port below the kernel's range for outgoing connections);
# ct_verify <tag> runs the installed program's verify mode over the file
# acks, retried on another port when the port was taken; ct_create makes the
# database (verify's first run) or exits with its output.
new_port() { ini="$ini_base,listen_port=$((10000 + (RANDOM * 7 + $$) % 9000))"; }
ct_verify() {
  local t
  for t in 1 2 3 4 5; do
    new_port
    "./bin/$ct_prog" verify acks --child "$ini" >"$1.out" 2>"$1.err"
    rc=$?
    grep -aq "Socket bind error" "$1.err" || return $rc
  done
  return $rc
}
ct_create() {
  : >acks
  if ! ct_verify create; then
    echo "$ct_name: the database could not be made"
    tail -n 5 create.out create.err
    keep=1
    exit 1
  fi
}
# ct_kill_after <output> <ready> <limit> <microseconds> [<done>]: waits (up
# to limit microseconds, polled against the clock) for a line of the file
# output matching the extended pattern ready, then the given time or until a
# line matches done, and kills the workload in pid (sooner when it ends by
# itself); pid is 0 afterwards.
ct_kill_after() {
  local end=$((${EPOCHREALTIME/./} + $3))
  {
    while ((${EPOCHREALTIME/./} < end)) && ! grep -aqE "$2" "$1"; do
      sleep 0.05
      kill -0 "$pid" || break
    done
    end=$((${EPOCHREALTIME/./} + $4))
    while ((${EPOCHREALTIME/./} < end)) && { [ -z "${5:-}" ] || ! grep -aqE "$5" "$1"; }; do
      sleep 0.05
      kill -0 "$pid" || break
    done
    kill -9 "$pid"
    wait "$pid"
  } 2>/dev/null
  pid=0
}
# ct_verify_cycle <what the kill was>: verify after cycle c, or exit with
# its output.
ct_verify_cycle() {
  ct_verify "verify$c"
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "$ct_name: cycle $c ($1): verify failed ($rc)"
    grep -av "^Perform\|^ok" "verify$c.out" | tail -20
    tail -5 "verify$c.err"
    keep=1
    exit 1
  fi
}
