# Sourced by the crash drivers: ct_install <tag> <program> <installed name>
# makes the installation in a new temporary directory /tmp/zp_<tag>_XXXXXX
# (root): the program copied into bin/ under its installed name and the data
# file list in SETUP/, then enters it. At exit the workload in pid (when not
# 0) is killed and the directory removed, unless keep=1 (a check failed).
ct_install() {
  ct_name=$(basename "$0" .sh)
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
