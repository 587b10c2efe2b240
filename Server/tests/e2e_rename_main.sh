#!/usr/bin/env bash
# Compiler launcher of e2e_progs (see CMakeLists.txt): runs the compile it
# is given, then renames the main of the object it wrote to
# zp_e2e_main_<name>, <name> being the source's (the object's file name
# without .cpp.o); the table's own source, e2e_progs_main.cpp, keeps its
# main. The rename is made on the object rather than by a definition of
# main on the command line, which the precompiled header does not accept.
set -e
out=""
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
"$@"
name=$(basename "$out" .cpp.o)
case "$out" in
  *.cpp.o) [ "$name" = e2e_progs_main ] || objcopy --redefine-sym "main=zp_e2e_main_$name" "$out" ;;
esac
