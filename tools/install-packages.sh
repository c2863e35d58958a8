#!/usr/bin/env bash
# Installs the Debian packages that the named uses need (tools/packages.list)
# and that this machine lacks; `all` names every use.  Runs apt-get as root,
# or through sudo when it is there.  Installs nothing when nothing is missing.
#   tools/install-packages.sh program        # build and run karvex
#   tools/install-packages.sh tests bench    # the README's test command
#   tools/install-packages.sh all            # everything .ci/run does
set -euo pipefail
list="$(dirname "$0")/packages.list"

if (($# == 0)); then
    echo "usage: $0 USE... (uses: $(sed -n 's/^\([a-z]*\):.*/\1/p' "$list" | tr '\n' ' ')or all)" >&2
    exit 2
fi

wanted=()
for use in "$@"; do
    if [[ $use == all ]]; then
        line=$(sed -n 's/^[a-z]*://p' "$list")
    else
        line=$(sed -n "s/^$use://p" "$list")
        if [[ -z $line ]]; then
            echo "$0: unknown use '$use'" >&2
            exit 2
        fi
    fi
    read -r -a packages <<<"$(tr '\n' ' ' <<<"$line")"
    wanted+=("${packages[@]}")
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
((${#missing[@]})) || exit 0

as_root=()
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "$0: installing ${missing[*]} needs root (or sudo)" >&2
        exit 1
    fi
    as_root=(sudo)
fi
echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get -q update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -q install -y --no-install-recommends "${missing[@]}"
