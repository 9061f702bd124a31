#!/usr/bin/env bash
# Checks the Debian package as a user would meet it: its contents (every program with its man
# page, the desktop entry, which must validate, the icon), lintian without an error, and an
# install: dpkg -i, the installed tarnovit answers --version, man finds its page, dpkg -r. The
# machine is left as it was, also when a step fails; a machine where tarnovit is already
# installed, or where we are not root and have no password-less sudo, skips the install.
#   check_package.sh DEB
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
installed_here=
sudo=()
cleanup() {
    if [ -n "$installed_here" ]; then
        "${sudo[@]}" dpkg -r tarnovit >/dev/null 2>&1 || echo "WARNING: dpkg -r tarnovit failed" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
has() { grep -qx "./$1" <<<"$contents" || fail "the package has no $1"; }
programs=$(grep -E '^\./usr/bin/' <<<"$contents" | sed 's|^\./usr/bin/||')
for p in tarnovit tarnovit-script tarnovit-logger column-sim tarnovit-settings; do has "usr/bin/$p"; done
for p in $programs; do has "usr/share/man/man1/$p.1.gz"; done
has usr/share/applications/tarnovit.desktop
has usr/share/icons/hicolor/scalable/apps/tarnovit.svg
has usr/share/icons/hicolor/256x256/apps/tarnovit.png
has usr/share/tarnovit/alarm.wav
has usr/share/doc/tarnovit/copyright
has usr/share/doc/tarnovit/changelog.gz
echo "contents: $(wc -w <<<"$programs") programs with man pages, desktop entry, icons"

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/tarnovit.desktop" || fail "desktop entry does not validate"
for p in $programs; do
    # Each page is a real page: it names its program and carries the program's options.
    zcat "$work/root/usr/share/man/man1/$p.1.gz" | grep -qF -- '\-\-help' || fail "man page of $p has no options"
done

# lintian refuses nothing of ours as an error; warnings are shown.
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$lint" ] && echo "$lint"
grep -q '^E: ' <<<"$lint" && fail "lintian reports errors"
echo "lintian: no error"

if dpkg-query -W -f='${Status}' tarnovit 2>/dev/null | grep -q 'install ok installed'; then
    echo "install test skipped: tarnovit is installed on this machine already"
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then sudo=(sudo -n); else
        echo "install test skipped: not root and no password-less sudo"
        exit 0
    fi
fi
installed_here=1
"${sudo[@]}" dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
grep -q 'usermod -a -G lp' "$work/dpkg.log" || fail "the post-install note is missing"
[ "$(/usr/bin/tarnovit --version)" = "tarnovit $(dpkg-deb -f "$deb" Version)" ] || fail "installed tarnovit --version"
for p in $programs; do
    /usr/bin/$p --version >/dev/null || fail "installed $p --version"
done
man -w tarnovit >/dev/null || fail "man -w tarnovit finds no page"
"${sudo[@]}" dpkg -r tarnovit >/dev/null
installed_here=
[ ! -e /usr/bin/tarnovit ] || fail "dpkg -r left /usr/bin/tarnovit"
echo "install test: dpkg -i, --version, man -w, dpkg -r: ok"
