#!/usr/bin/env bash
# Every C++ source file is in the house style of the top folder's
# .clang-format (Google-based, 120 columns). To fix a file:
#   clang-format -i FILE
set -euo pipefail
cd "${1:-.}"
mapfile -t files < <(find app base bench download glib platform service tests \( -name '*.cpp' -o -name '*.h' \) | sort)
[ "${#files[@]}" -gt 0 ] || { echo "no source files found under $PWD"; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "ok: ${#files[@]} files in the house style"
