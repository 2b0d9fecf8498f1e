#!/usr/bin/env bash
# The About dialog's third-party notices cover every library the programs
# link: each shared library an executable names (readelf NEEDED) belongs to a
# Debian package that the page build's notice sources list. The C and C++
# runtimes belong to the operating system and are not listed.
set -u
sources=$1
shift
listed=$(grep -E '^\s*\{ name:' "$sources" | grep -oE '"[a-z0-9][a-z0-9.+-]*"' | tr -d '"' | sort -u)
failures=0
for program in "$@"; do
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v n="$soname" '$1 == n && /x86-64|x86_64/ { print $NF; exit }')
    [ -n "$path" ] || path=$(ldconfig -p | awk -v n="$soname" '$1 == n { print $NF; exit }')
    package=$(dpkg -S "$(realpath "$path")" 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$package" ] || package=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
    case $package in
      libc6 | libstdc++6 | libgcc-s1) continue ;;
      "")
        echo "FAIL: $(basename "$program") links $soname, which no Debian package owns"
        failures=$((failures + 1))
        continue
        ;;
    esac
    if ! grep -qxF "$package" <<<"$listed"; then
      echo "FAIL: $(basename "$program") links $soname from $package, which the notices do not list"
      failures=$((failures + 1))
    fi
  done
done
[ $failures -eq 0 ] && echo "The notices list the package of every library that $(printf '%s ' "${@##*/}")links."
exit $failures
