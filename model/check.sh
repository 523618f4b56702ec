#!/usr/bin/env bash
# Explores the install check's model with spin: proves the safety properties
# at the stated bounds (0 errors expected), checks that runs settle once faults
# stop (an LTL property under weak fairness), and makes sure every planted
# fault, and every fault this model found in the code before it was mended,
# gives a counterexample trail. Prints one line per check and a summary; exits
# non-zero when a proof fails or a fault is not caught.
#
#   model/check.sh [work folder]    (default: a temporary folder)
#
# Each trail is kept in the work folder as <name>.trail, to replay with
#   spin -t -p -g <the -D options printed> install_check.pml
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d -t qx-model.XXXXXX)}
mkdir -p "$work"
cp "$here/install_check.pml" "$work/"
cd "$work"

# The searches are small: an unoptimised pan compiles several times faster
# than it searches slower. Hash table and search depth for every run; COLLAPSE is spin's state
# compression, which keeps the largest run below a few hundred megabytes.
pan_flags=(-m100000 -w22)
failures=0

# run <name> <expect: proof|caught> <kind: safety|liveness> <spin -D options...>
run() {
    local name=$1 expect=$2 kind=$3
    shift 3
    local defines=("$@")
    rm -f pan pan.* ./*.pml.trail
    spin -a "${defines[@]}" install_check.pml >/dev/null
    local output errors
    if [[ $kind == safety ]]; then
        gcc -O0 -DSAFETY -DNOCLAIM -DCOLLAPSE -o pan pan.c
        output=$(./pan "${pan_flags[@]}" 2>&1 || true)
    else
        gcc -O1 -DCOLLAPSE -DNFAIR=4 -o pan pan.c
        output=$(./pan -a -f "${pan_flags[@]}" 2>&1 || true)
    fi
    errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' <<<"$output" | head -n1)
    local states what
    states=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' <<<"$output" | head -n1)
    what=$(grep -m1 -E '^pan:1: ' <<<"$output" | sed 's/^pan:1: //; s/ (at depth.*//' || true)
    if [[ -z $errors ]]; then
        echo "FAIL   $name: spin gave no verdict"
        echo "$output" | tail -n 5
        failures=$((failures + 1))
        return
    fi
    if [[ $expect == proof ]]; then
        if [[ $errors == 0 ]]; then
            echo "proved $name ($kind, $states states): ${defines[*]}"
        else
            echo "FAIL   $name: $what"
            cp install_check.pml.trail "$name.trail"
            failures=$((failures + 1))
        fi
    else
        if [[ $errors != 0 && -f install_check.pml.trail ]]; then
            cp install_check.pml.trail "$name.trail"
            echo "caught $name: $what (trail $work/$name.trail; ${defines[*]})"
        else
            echo "FAIL   $name was not caught: ${defines[*]}"
            failures=$((failures + 1))
        fi
    fi
}

# The proofs: the bounds of the search.
run three-installers proof safety -DNI=3 -DMAXF=0 -DSITE=0
run two-installers-one-fault proof safety -DNI=2 -DMAXF=1 -DSITE=0
run site-foreign-key proof safety -DNI=2 -DMAXF=0 -DSITE=1
run site-table-lock proof safety -DNI=2 -DMAXF=0 -DSITE=2
run cluster-one-fault proof safety -DCLUSTER -DNI=2 -DMAXF=1 -DSITE=0
run settles proof liveness -DLIVENESS -DNI=2 -DMAXF=1 -DSITE=0 -DSTART=2
if [[ ${QX_MODEL_LONG:-0} == 1 ]]; then
    run three-installers-one-fault proof safety -DNI=3 -DMAXF=1 -DSITE=0
    run two-installers-two-faults proof safety -DNI=2 -DMAXF=2 -DSITE=0
    run settles-any-start proof liveness -DLIVENESS -DNI=2 -DMAXF=1 -DSITE=0
fi

# Planted faults: each must give a counterexample.
run cleanup-drops-marker caught safety -DPLANT_CLEANUP_DROPS_MARKER -DNI=2 -DMAXF=0 -DSITE=1
run no-lock caught safety -DPLANT_NO_LOCK -DNI=2 -DMAXF=0 -DSITE=0
run no-probe-under-lock caught safety -DPLANT_NO_PROBE_UNDER_LOCK -DNI=2 -DMAXF=0 -DSITE=0
run early-marker-drop caught safety -DPLANT_EARLY_MARKER_DROP -DNI=2 -DMAXF=1 -DSITE=0
run no-kill caught safety -DPLANT_NO_KILL -DCLUSTER -DNI=2 -DMAXF=1 -DSITE=0
run no-wait caught safety -DPLANT_NO_WAIT -DCLUSTER -DNI=2 -DMAXF=1 -DSITE=0
run no-takeover caught safety -DPLANT_NO_TAKEOVER -DNI=2 -DMAXF=1 -DSITE=0
run no-row-lock caught safety -DPLANT_NO_ROW_LOCK -DCLUSTER -DNI=2 -DMAXF=0 -DSITE=0

# The install check as it was before the faults this model found were mended.
run found-two-reads caught safety -DFOUND_TWO_READS -DNI=2 -DMAXF=1 -DSITE=0
run found-cleanup-unlocked caught safety -DFOUND_CLEANUP_UNLOCKED -DNI=2 -DMAXF=1 -DSITE=2
run found-drop-retry caught safety -DFOUND_DROP_RETRY -DNI=2 -DMAXF=1 -DSITE=0
run found-row-release caught safety -DFOUND_ROW_RELEASE -DCLUSTER -DNI=2 -DMAXF=2 -DSITE=0

if ((failures)); then
    echo "model: $failures check(s) failed"
    exit 1
fi
echo "model: every proof holds and every planted fault was caught"
