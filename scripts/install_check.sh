#!/usr/bin/env bash
# Checks what `make install` installs: scripts/install.sh into a fresh prefix,
# then a program on the installed header and library alone, compiled and
# linked with the system libraries the README names, and run (it calls the
# library's arithmetic, which comes from the server library, and builds a
# login text; it connects to nothing).
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$src/scripts/install.sh" "$build" "$work/prefix" zclient.h > "$work/install.out"
for f in bin/zeptdb bin/zsql bin/zept_init.sql lib/libzsqlclient.a include/zeptdb/zclient.h; do
  [ -f "$work/prefix/$f" ] || { echo "not installed: $f"; cat "$work/install.out"; exit 1; }
done
cat > "$work/app.cpp" <<'CPP'
#include <zeptdb/zclient.h>
#include <cstdio>
// 7^5 mod 1000003 = 16807 = 0x41A7, in little-endian 32-byte numbers.
int main() {
  uint8_t out[32] = {}, in[32] = {7}, exp[32] = {5}, mod[32] = {0x43, 0x42, 0x0F};  // 1000003
  zc_rsa_apply(out, in, exp, mod);
  bool rest_zero = true;
  for (int i = 2; i < 32; i++) rest_zero = rest_zero && out[i] == 0;
  if (out[0] != 0xA7 || out[1] != 0x41 || !rest_zero) {
    std::printf("7^5 mod 1000003: wrong result\n");
    return 1;
  }
  ZcLogin login;
  login.user = "SYSDBA";
  std::string text, err;
  if (!zc_login_text(login, &text, &err) || text.empty()) {
    std::printf("no login text: %s\n", err.c_str());
    return 1;
  }
  std::printf("installed library works\n");
  return 0;
}
CPP
c++ -std=c++20 -I"$work/prefix/include" "$work/app.cpp" -o "$work/app" \
  -L"$work/prefix/lib" -lzsqlclient -lssl -lcrypto -laio -llz4 -lpcre -l:libxerces-c.a -licuuc -licudata -lodbc -lpthread
"$work/app"
