#!/bin/sh
# The code map stays true: every file path and every function that docs/code.md names in
# backticks exists in the tree, and the include rules it states hold.
# Usage: check_code_map.sh [SOURCE_DIR]
set -u
top=${1:-$(dirname "$0")/../..}
cd "$top" || exit 2
map=docs/code.md
[ -f "$map" ] || { echo "no $map"; exit 1; }
src="core acquisition regulation protection port settings host journal notify remote web ui app tools"
failed=0
fail() { echo "docs/code.md: $*"; failed=1; }

# Inline code spans, one a line.
grep -o '`[^`]*`' "$map" | tr -d '`' | sort -u > "${TMPDIR:-/tmp}/code_map.$$"
while IFS= read -r name; do
    case "$name" in
    */* | *.cpp | *.h | *.md | *.sh)
        [ -e "$name" ] || fail "no file $name" ;;
    *"()")
        full=${name%"()"}
        fn=${full##*::}
        call="(^|[^A-Za-z0-9_])$fn[[:space:]]*\("
        case "$full" in
        *::*)
            # Owner::fn: written so, or a file of the class or namespace Owner has fn(.
            owner=${full%::*}
            owner=${owner##*::}
            grep -rqE --include='*.cpp' --include='*.h' "$owner::$fn[[:space:]]*\(" $src ||
                grep -rlE --include='*.cpp' --include='*.h' \
                    "(class|struct|namespace)[[:space:]]+([A-Za-z0-9_:]*::)?$owner([^A-Za-z0-9_]|$)" $src |
                xargs -r grep -lE "$call" | grep -q . ||
                fail "no function $name" ;;
        *)
            grep -rqE --include='*.cpp' --include='*.h' "$call" $src || fail "no function $name" ;;
        esac ;;
    *)
        grep -rqwF --include='*.cpp' --include='*.h' -- "$name" $src || fail "no name $name in the sources" ;;
    esac
done < "${TMPDIR:-/tmp}/code_map.$$"
rm -f "${TMPDIR:-/tmp}/code_map.$$"

# The library includes nothing of the folders around it, and no Qt.
lib="core acquisition regulation protection port settings"
if hits=$(grep -rnE '#include ("(host|journal|notify|remote|web|ui|app|tools)/|<Q)' $lib); then
    fail "the library includes what is around it:"; echo "$hits"
fi
# The controller's library builds no output driver: of port/drivers/ it includes only the virtual
# port it keeps (the drivers' own library includes what it likes).
if hits=$(grep -rnE '#include "port/drivers/' $lib | grep -v '^port/drivers/' |
          grep -vE '"port/drivers/(VirtualPortDriver|VirtualPortFile|SystemReason)\.h"'); then
    fail "the library includes the output drivers:"; echo "$hits"
fi
# Nothing outside app/ includes app/; nothing outside ui/ and app/ includes ui/.
if hits=$(grep -rnE '#include "app/' $(echo "$src" | sed 's/ app / /;s/ app$//') | grep -v '^app/'); then
    fail "app/ included from outside:"; echo "$hits"
fi
# tools/replay/'s chart window on a journal (--chart) is the one user of ui/chart/ outside them.
chart_user='^tools/replay/(JournalChart\.cpp|tests/journal_replay_test\.cpp):[0-9]+:#include "ui/chart/'
if hits=$(grep -rnE '#include "ui/' $src | grep -vE '^(ui|app)/' | grep -vE "$chart_user"); then
    fail "ui/ included from outside ui/ and app/:"; echo "$hits"
fi
# The folders around the library include only what the map's table allows.
check_outer() {  # folder, the outer folders it may include
    d=$1; shift
    allowed="core|acquisition|regulation|protection|port|settings|$d"
    for a in "$@"; do allowed="$allowed|$a"; done
    # A tool's own tests may use the tests' shared doubles.
    if hits=$(grep -rnE '#include "[a-z_-]+/' "$d" | grep -vE "#include \"($allowed)/" |
        grep -vE '^tools/[a-z_-]+/tests/[^:]+:[0-9]+:#include "tests/support/' | grep -vE "$chart_user"); then
        fail "$d/ includes beyond what the map allows:"; echo "$hits"
    fi
}
check_outer host
check_outer journal host
check_outer notify host journal
check_outer remote host
check_outer web host journal
check_outer ui host journal
check_outer tools host journal notify

[ "$failed" -eq 0 ] && echo "docs/code.md: every name found, the include rules hold"
exit "$failed"
