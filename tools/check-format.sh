#!/usr/bin/env bash
# Fails, naming each place, when a C++ source of the project is not as
# clang-format leaves it (.clang-format at the root).  CLANG_FORMAT overrides
# the clang-format used (default: Debian 12's clang-format-14).
#   tools/check-format.sh            # check
#   clang-format-14 -i FILE...       # then format what it named
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null; then
    echo "$0: $clang_format not found; install it with: tools/install-packages.sh format" >&2
    exit 1
fi

# The sources git tracks: *.cpp, *.hpp and the sort's extensionless header.
mapfile -d '' sources < <(git ls-files -z -- '*.cpp' '*.hpp' sorting/karvex)
if ((${#sources[@]} == 0)); then
    echo "$0: no C++ sources found (is this a git work tree?)" >&2
    exit 1
fi
"$clang_format" --dry-run --Werror -- "${sources[@]}"
echo "${#sources[@]} C++ sources formatted as .clang-format says"
