#!/usr/bin/env bash
# Builds the Debian package from a build folder with CPack and checks it as
# apt and Debian's tools see it: its name, version and fields, exactly the
# expected files (owned by root), dependencies that name the run-time loaded
# libraries beside dpkg-shlibdeps' and are all satisfied on this machine,
# lintian without errors, programs that run from the unpacked tree, and the
# systemd user unit through systemd-analyze verify where systemd is present.
# Usage: package_test.sh CPACK BUILD_DIR VERSION
set -u
cpack=$1
build=$(realpath "$2")
version=$3
id=com.halvorn.Corvana
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

for tool in dpkg-deb dpkg-shlibdeps lintian; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing; scripts/install-deps installs it"; exit 1; }
done

fail() {
  echo "FAIL: $1"
  [ $# -lt 2 ] || sed 's/^/    /' "$2"
  failures=$((failures + 1))
}

if ! (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1; then
  fail "cpack -G DEB failed" "$work/cpack.log"
  exit 1
fi
deb=$work/out/corvana_${version}_amd64.deb
[ -f "$deb" ] || { fail "no $(basename "$deb") was made" "$work/cpack.log"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
for pair in "Package=corvana" "Version=$version" "Section=sound" "Priority=optional" "Architecture=amd64"; do
  [ "$(field "${pair%%=*}")" = "${pair#*=}" ] || fail "${pair%%=*} is \"$(field "${pair%%=*}")\", not \"${pair#*=}\""
done
field Maintainer | grep -qE '^[^<]+ <[^@ ]+@[^> ]+>$' || fail "the Maintainer field is \"$(field Maintainer)\""
[ "$(field Description | wc -l)" -ge 3 ] || fail "the description has no long part"

# Files, not folders: dpkg -c lists both.
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | LC_ALL=C sort >"$work/files"
{
  echo usr/bin/Corvana
  echo usr/bin/corvana-cli
  echo usr/lib/systemd/user/corvana-serve@.service
  echo usr/share/applications/$id.desktop
  echo usr/share/doc/corvana/changelog.gz
  echo usr/share/doc/corvana/copyright
  for s in 16 22 24 32 48 64 128 256; do echo "usr/share/icons/hicolor/${s}x$s/apps/$id.png"; done
  echo usr/share/man/man1/Corvana.1.gz
  echo usr/share/man/man1/corvana-cli.1.gz
  echo usr/share/metainfo/$id.metainfo.xml
  echo usr/share/mime/packages/$id.xml
} | LC_ALL=C sort >"$work/expected"
diff -u "$work/expected" "$work/files" >"$work/diff" || fail "the package's files differ from the expected list" "$work/diff"
awk '$2 != "root/root"' "$work/contents" >"$work/owners"
[ -s "$work/owners" ] && fail "entries not owned by root" "$work/owners"

# What dpkg-shlibdeps finds, and what it cannot: the libraries the programs
# open while running.
depends=$(field Depends)
for dependency in "libc6 (>=" "libasound2 (>=" "libfftw3-double3 (>=" "libstdc++6 (>=" libgtk-3-0 libwebkit2gtk-4.0-37 \
  "libjack-jackd2-0 | libjack0" libpulse0; do
  case ", $depends," in *", $dependency"*) ;; *) fail "Depends lacks $dependency: $depends" ;; esac
done
# Each group of alternatives is satisfied here: the names are real packages.
echo "$depends" | tr ',' '\n' | sed 's/([^)]*)//g; s/^ *//; s/ *$//' | while IFS= read -r group; do
  satisfied=0
  for name in $(echo "$group" | tr '|' ' '); do
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" && satisfied=1
  done
  [ $satisfied -eq 1 ] || echo "$group"
done >"$work/unsatisfied"
[ -s "$work/unsatisfied" ] && fail "dependencies no installed package satisfies" "$work/unsatisfied"
# The Japanese manual and licence summary need a font with Japanese glyphs.
case ", $(field Recommends)," in *", fonts-noto-cjk,"*) ;; *) fail "Recommends lacks fonts-noto-cjk: $(field Recommends)" ;; esac

# Lintian's errors fail the test; its warnings are shown.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
grep -v "running with root privileges" "$work/lintian.log" | sed 's/^/    lintian: /'
grep -q "^E: " "$work/lintian.log" && fail "lintian reports errors"

root=$work/root
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/corvana-cli" >/dev/null 2>&1
[ $? -eq 2 ] || fail "the packaged corvana-cli does not run (usage status 2 expected)"

# systemd resolves a bare command name in its own search path: for the
# check the unit names the unpacked program, and man finds the unpacked page.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units" "$work/run"
  chmod 700 "$work/run"
  unit=$work/units/corvana-serve@home-ann-Shows-Hall.corv.service
  sed "s|^ExecStart=corvana-cli |ExecStart=$root/usr/bin/corvana-cli |" "$root/usr/lib/systemd/user/corvana-serve@.service" >"$unit"
  grep -q "^ExecStart=$root/usr/bin/corvana-cli serve %f$" "$unit" || fail "the unit's ExecStart is not corvana-cli serve %f" "$unit"
  XDG_RUNTIME_DIR=$work/run HOME=$work MANPATH=$root/usr/share/man systemd-analyze verify --user "$unit" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify --user" "$work/verify.log"
  [ -s "$work/verify.log" ] && fail "systemd-analyze verify has remarks" "$work/verify.log"
else
  echo "systemd-analyze is not installed: the user unit is not verified"
fi

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "Packaged and checked: $(basename "$deb"), $(wc -l <"$work/files") files"
