#!/usr/bin/env bash
# Checks the Debian package as a user would meet it: its contents (every program with its man
# page, the desktop entry, which must validate, the icon), lintian without an error, and an
# install: dpkg -i, the installed tarnovit answers --version, man finds its page, tarnovit-demo starts and stops, dpkg --purge. The
# machine is left as it was, also when a step fails; a machine where tarnovit is already
# installed, or where we are not root and have no password-less sudo, skips the install.
#   check_package.sh DEB
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
installed_here=
group_made_here=
sudo=()
cleanup() {
    if [ -n "$installed_here" ]; then
        "${sudo[@]}" dpkg --purge tarnovit >/dev/null 2>&1 || echo "WARNING: dpkg --purge tarnovit failed" >&2
    fi
    # The package leaves its system group, as Debian's packages do; the test removes one it made.
    if [ -n "$group_made_here" ] && getent group tarnovit >/dev/null; then
        "${sudo[@]}" delgroup --system --quiet tarnovit 2>/dev/null || "${sudo[@]}" groupdel tarnovit 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
has() { grep -qx "./$1" <<<"$contents" || fail "the package has no $1"; }
programs=$(grep -E '^\./usr/bin/' <<<"$contents" | sed 's|^\./usr/bin/||')
for p in tarnovit tarnovit-script tarnovit-logger column-sim tarnovit-settings tarnovit-replay tarnovit-demo; do
    has "usr/bin/$p"
done
for p in $programs; do
    has "usr/share/man/man1/$p.1.gz"
    has "usr/share/bash-completion/completions/$p"
done
has usr/share/tarnovit/demo-lib.sh
has usr/lib/udev/rules.d/60-tarnovit.rules
has etc/security/limits.d/tarnovit.conf
has usr/lib/systemd/user/tarnovit-logger.service
has usr/share/metainfo/org.example.tarnovit.metainfo.xml
has usr/share/applications/tarnovit.desktop
has usr/share/icons/hicolor/scalable/apps/tarnovit.svg
has usr/share/icons/hicolor/256x256/apps/tarnovit.png
has usr/share/tarnovit/alarm.wav
has usr/share/doc/tarnovit/copyright
has usr/share/doc/tarnovit/changelog.gz
dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | grep -qx './conffiles' || fail "the package has no conffiles"
dpkg-deb -f "$deb" Description | grep -q tarnovit-demo || fail "the description does not name tarnovit-demo"
for p in $programs; do
    dpkg-deb -f "$deb" Description | grep -qw -- "$p" || fail "the description does not name $p"
done
echo "contents: $(wc -w <<<"$programs") programs with man pages and completion, desktop entry, icons, metainfo, udev rules, limits, user unit"

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/tarnovit.desktop" || fail "desktop entry does not validate"
for p in $programs; do
    # Each page is a real page: a synopsis, the program's options, no path into a checkout.
    page=$(zcat "$work/root/usr/share/man/man1/$p.1.gz")
    grep -qF -- '\-\-help' <<<"$page" || fail "man page of $p has no options"
    grep -q '^\.SH SYNOPSIS' <<<"$page" || fail "man page of $p has no SYNOPSIS"
    if grep -E '(^|[^/a-z])docs/' <<<"$page"; then fail "man page of $p names docs/ of a checkout"; fi
    # The completion offers the program's options.
    bash -c ". '$work/root/usr/share/bash-completion/completions/$p'; complete -p $p" >/dev/null ||
        fail "no completion for $p"
done
zcat "$work/root/usr/share/man/man1/tarnovit.1.gz" | grep -q 'tarnovit-replay' || fail "tarnovit(1) does not name tarnovit-replay"
grep -q '^Actions=demo;' "$work/root/usr/share/applications/tarnovit.desktop" || fail "the desktop entry has no demo action"
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/org.example.tarnovit.metainfo.xml" ||
        fail "the metainfo does not validate"
fi
# The FT232R serial adapters stay with the kernel: the rules give the group no chip by id alone.
if grep -v '^#' "$work/root/usr/lib/udev/rules.d/60-tarnovit.rules" | grep '0403' | grep -v 'ATTR{product}'; then
    fail "a udev rule takes every FTDI chip of that id"
fi

# lintian --pedantic: no error and no warning (informational and pedantic tags are shown).
lint=$(lintian --pedantic --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$lint" ] && echo "$lint"
grep -q '^[EW]: ' <<<"$lint" && fail "lintian reports errors or warnings"
echo "lintian --pedantic: no error, no warning"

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
getent group tarnovit >/dev/null || group_made_here=1
"${sudo[@]}" dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
grep -q 'usermod -a -G lp' "$work/dpkg.log" || fail "the post-install note is missing"
[ "$(/usr/bin/tarnovit --version)" = "tarnovit $(dpkg-deb -f "$deb" Version)" ] || fail "installed tarnovit --version"
for p in $programs; do
    /usr/bin/$p --version >/dev/null || fail "installed $p --version"
done
man -w tarnovit >/dev/null || fail "man -w tarnovit finds no page"
getent group tarnovit >/dev/null || fail "postinst made no group tarnovit"
# The demo as a newcomer meets it: started, stopped by SIGTERM in order, its directory removed.
demo_out=$work/demo.out
set +e
TMPDIR=$work QT_QPA_PLATFORM=offscreen timeout --preserve-status -s TERM -k 20 8 /usr/bin/tarnovit-demo --speed 600 --no-journal >"$demo_out" 2>&1
demo_status=$?
set -e
[ "$demo_status" = 143 ] || { cat "$demo_out" >&2; fail "tarnovit-demo under SIGTERM ended with $demo_status"; }
grep -q 'аварийное' "$demo_out" && { cat "$demo_out" >&2; fail "tarnovit-demo ended without its orderly stop"; }
ls -d "$work"/tarnovit-demo.* >/dev/null 2>&1 && fail "tarnovit-demo left its directory"
echo "installed tarnovit-demo: started, stopped in order by SIGTERM, cleaned up"
"${sudo[@]}" dpkg --purge tarnovit >/dev/null
installed_here=
[ ! -e /usr/bin/tarnovit ] || fail "dpkg --purge left /usr/bin/tarnovit"
[ ! -e /etc/security/limits.d/tarnovit.conf ] || fail "dpkg --purge left the limits file"
echo "install test: dpkg -i, --version, man -w, group, demo, dpkg --purge: ok"
