#!/usr/bin/env bash
# Installs a build into a throw-away prefix and checks what a desktop finds
# there: exactly the expected files, a desktop entry, AppStream metainfo and
# MIME package that their validators accept, icons of the size their folder
# names, man pages that render without warnings, corvana-cli's naming every
# command of its usage line.
# Usage: install_test.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2
id=com.halvorn.Corvana
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0

# The validators are part of the test: missing ones fail it rather than skip.
for tool in desktop-file-validate appstreamcli update-mime-database xmllint groff lexgrog identify; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing; scripts/install-deps installs it"; exit 1; }
done

fail() {
  echo "FAIL: $1"
  [ $# -lt 2 ] || sed 's/^/    /' "$2"
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  fail "cmake --install failed" "$work/install.log"
  exit 1
fi

sizes="16 22 24 32 48 64 128 256"
{
  echo bin/Corvana
  echo bin/corvana-cli
  echo lib/systemd/user/corvana-serve@.service
  echo share/applications/$id.desktop
  for s in $sizes; do echo "share/icons/hicolor/${s}x$s/apps/$id.png"; done
  echo share/man/man1/Corvana.1
  echo share/man/man1/corvana-cli.1
  echo share/metainfo/$id.metainfo.xml
  echo share/mime/packages/$id.xml
} | LC_ALL=C sort >"$work/expected"
mkdir -p "$prefix"
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed"
diff -u "$work/expected" "$work/installed" >"$work/diff" || fail "the installed files differ from the expected list" "$work/diff"

for program in Corvana corvana-cli; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate" "$work/desktop.log"
[ -s "$work/desktop.log" ] && fail "desktop-file-validate has remarks" "$work/desktop.log"
for line in "Icon=$id" "Exec=Corvana %f" "StartupWMClass=Corvana" \
  "MimeType=application/x-corvana-project;application/x-lumetra-project;"; do
  grep -qxF "$line" "$desktop" || fail "the desktop entry lacks $line"
done

metainfo=$prefix/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/metainfo.log" 2>&1 || fail "appstreamcli validate" "$work/metainfo.log"
# The tree as a software centre sees it: metainfo, desktop entry and icons together.
appstreamcli validate-tree --no-net "$prefix" >"$work/tree.log" 2>&1 || fail "appstreamcli validate-tree" "$work/tree.log"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"

mime=$prefix/share/mime/packages/$id.xml
xmllint --noout "$mime" >"$work/xmllint.log" 2>&1 || fail "xmllint on the MIME package" "$work/xmllint.log"
# A database built from the package alone knows both file types by name.
mkdir -p "$work/mime/packages"
cp "$mime" "$work/mime/packages/"
XDG_DATA_HOME=$work update-mime-database "$work/mime" >"$work/mime.log" 2>&1 || fail "update-mime-database" "$work/mime.log"
[ -s "$work/mime.log" ] && fail "update-mime-database has remarks" "$work/mime.log"
for glob in "application/x-corvana-project:*.corv" "application/x-lumetra-project:*.lmtr"; do
  grep -qF ":$glob" "$work/mime/globs2" 2>/dev/null || fail "the MIME database lacks $glob"
done

for s in $sizes; do
  icon=$prefix/share/icons/hicolor/${s}x$s/apps/$id.png
  [ -f "$icon" ] || continue
  got=$(identify -format '%wx%h %[channels]' "$icon" 2>&1)
  [ "$got" = "${s}x$s srgba" ] || fail "$icon is $got, not ${s}x$s with transparency"
done

for page in "$prefix"/share/man/man1/*.1; do
  groff -man -Tutf8 -ww -z "$page" >"$work/groff.log" 2>&1 || fail "groff on ${page##*/}" "$work/groff.log"
  [ -s "$work/groff.log" ] && fail "${page##*/} renders with warnings" "$work/groff.log"
  lexgrog "$page" >/dev/null 2>&1 || fail "the NAME section of ${page##*/} is not readable by whatis"
done
page=$prefix/share/man/man1/corvana-cli.1
# Every form of the usage line appears in the page as written (lines long
# enough that nothing wraps).
groff -man -Tascii -P-cbou -rLL=300n "$page" 2>/dev/null | tr -s ' \n' '  ' >"$work/page.txt"
"$prefix/bin/corvana-cli" >/dev/null 2>"$work/usage.txt"
status=$?
[ $status -eq 2 ] || fail "corvana-cli without arguments exits with $status, not 2"
sed -e 's/^usage: corvana-cli //' -e 's/ | /\n/g' "$work/usage.txt" >"$work/forms"
[ "$(wc -l <"$work/forms")" -ge 5 ] || fail "the usage line was not understood" "$work/usage.txt"
while IFS= read -r form; do
  grep -qF "corvana-cli $form" "$work/page.txt" || fail "the man page's synopsis lacks: corvana-cli $form"
done <"$work/forms"

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "Installed and validated: $(wc -l <"$work/installed") files"
