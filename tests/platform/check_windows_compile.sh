#!/usr/bin/env bash
# Compiles the Windows platform sources with the MinGW cross compiler.
# Usage: check_windows_compile.sh SRC_ROOT FILE...
set -u
src=$1; shift
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [ -z "$cxx" ]; then
  echo "SKIP: x86_64-w64-mingw32-g++ (package g++-mingw-w64-x86-64) is not installed"
  exit 77
fi
status=0
for f in "$@"; do
  echo "== $f"
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -I"$src" "$src/platform/$f" || status=1
done
exit $status
