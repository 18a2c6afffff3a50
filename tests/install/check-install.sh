#!/usr/bin/env bash
# Installs the build in $1 into a temporary prefix and checks what lands there: the programs
# answer with version $2, every file a desktop needs is in place, and the validators Debian's
# own packaging uses accept the menu entry, the metainfo and the manual pages.
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

files=(bin/quarrix bin/quarrix-harvest
       share/applications/quarrix.desktop
       share/metainfo/io.github.quarrix.Quarrix.metainfo.xml
       share/man/man1/quarrix.1 share/man/man1/quarrix-harvest.1
       share/quarrix/systemd/quarrix-harvest.service share/quarrix/systemd/quarrix-harvest.timer
       share/quarrix/sources.txt)
for side in 16 32 48 64 128 256; do
    files+=("share/icons/hicolor/${side}x${side}/apps/quarrix.png")
done
for f in "${files[@]}"; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done

# Each icon is a PNG of its folder's size.
for side in 16 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${side}x${side}/apps/quarrix.png"
    [ -f "$png" ] || continue
    size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24)
assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png") \
        || fail "not a PNG: $png"
    [ "$size" = "${side}x${side}" ] || fail "$png is $size"
done

[ "$("$prefix/bin/quarrix-harvest" --version)" = "quarrix-harvest $version" ] \
    || fail "quarrix-harvest --version"
[ "$("$prefix/bin/quarrix" --version)" = "quarrix $version" ] || fail "quarrix --version"
# --sources-default names the starter file installed beside the program (never harvested here).
"$prefix/bin/quarrix-harvest" --help | grep -qF -- "--sources $prefix/share/quarrix/sources.txt" \
    || fail "--sources-default does not name $prefix/share/quarrix/sources.txt"

desktop-file-validate "$prefix/share/applications/quarrix.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.quarrix.Quarrix.metainfo.xml" \
    || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" \
    "$prefix/share/metainfo/io.github.quarrix.Quarrix.metainfo.xml" || fail "metainfo version"
for page in quarrix quarrix-harvest; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
    grep -q "Quarrix $version" "$prefix/share/man/man1/$page.1" || fail "man $page: version"
done

[ $failed -eq 0 ] && echo "installed and validated: ${#files[@]} files"
exit $failed
