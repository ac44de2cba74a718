#!/usr/bin/env bash
# Compiles the Windows platform sources, and the shared sources that run only
# on Windows (given as paths under SRC_ROOT, such as ui/effects/...), with the
# MinGW cross compiler.
# Usage: check_windows_compile.sh SRC_ROOT FILE...
#   FILE: a path under SRC_ROOT/platform, or else under SRC_ROOT.
set -u
src=$1; shift
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [ -z "$cxx" ]; then
  echo "SKIP: x86_64-w64-mingw32-g++ (package g++-mingw-w64-x86-64) is not installed"
  exit 77
fi
status=0
for f in "$@"; do
  path="$src/platform/$f"
  [ -f "$path" ] || path="$src/$f"
  if [ ! -f "$path" ]; then
    echo "== $f: no such source under $src/platform or $src"
    status=1
    continue
  fi
  echo "== $f"
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -I"$src" "$path" || status=1
done
exit $status
