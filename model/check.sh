#!/usr/bin/env bash
# Explores the install check's model with spin: proves the safety properties
# at the stated bounds (0 errors expected), checks that runs settle once faults
# stop (an LTL property), and makes sure every planted fault, and every fault
# this model found in the code before it was mended, gives a counterexample
# trail. Prints one line per check and a summary; exits non-zero when a proof
# fails or a fault is not caught.
#
#   model/check.sh [work folder]    (default: a temporary folder)
#
# The model's settings (installers, faults, cluster, planted fault, ...) are
# read by the verifier from QX_* environment variables when it starts, so the
# verifier is compiled twice only: once for the safety searches and once for
# the LTL property. The searches then run two at a time (QX_MODEL_JOBS).
#
# Each trail is kept in the work folder as <name>.trail. A trail records the
# settings the search ran with, so it replays without them:
#   spin -t -p -k <work>/<name>.trail <work>/install_check.pml
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d -t qx-model.XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
cp "$here/install_check.pml" "$work/"
cd "$work"
rm -rf runs ./*.trail pan.* pan-safety pan-liveness ./*.out

long=${QX_MODEL_LONG:-0}
max_jobs=${QX_MODEL_JOBS:-2}
((max_jobs >= 1)) || max_jobs=1
# Search depth for every search; the hash table (-w) is sized per check.
pan_flags=(-m100000)

# The verifiers. An optimised pan takes half a minute to compile (the two
# build side by side) against a few seconds unoptimised, and searches two to
# three times as fast: with the two searches of three installers and a fault
# (tens of millions of states) that wins back more than the build costs
# (README.md, "Time"). QX_MODEL_OPT=-O0 builds unoptimised. COLLAPSE is
# spin's lossless state compression, for the safety searches (the largest
# need it); the LTL searches store about a million states, and without
# compression they take a third less time. No search here is
# approximate (no bitstate, no hash compaction).
opt=${QX_MODEL_OPT:--O2}
# A search stops (and fails, as not complete) at 8000 MB rather than crowd
# out the machine, and one that runs longer than this is ended (no verdict).
memlim=-DMEMLIM=8000
search_seconds=${QX_MODEL_SEARCH_SECONDS:-1500}
built=1
spin -a install_check.pml >spin.out 2>&1 || built=0
if ((built)); then
    cc=${CC:-cc}
    "$cc" "$opt" -w "$memlim" -DSAFETY -DNOCLAIM -DCOLLAPSE -o pan-safety pan.c 2>safety-build.out &
    safety_build=$!
    "$cc" "$opt" -w "$memlim" -o pan-liveness pan.c 2>liveness-build.out &
    liveness_build=$!
    wait "$safety_build" || built=0
    wait "$liveness_build" || built=0
fi
if ((!built)); then
    cat spin.out safety-build.out liveness-build.out 2>/dev/null | tail -n 20
    echo "FAIL   the verifiers were not built (see $work)"
    echo "model: 1 check(s) failed"
    exit 1
fi

# check <name> <expect: proof|caught> <kind: safety|liveness> [-wN] <settings...>
# -wN: a hash table of 2^N slots (default 2^20) for the larger searches. The
# searches start in this order, two at a time, and their lines print in this
# order: the longest first.
names=()
declare -A expect_of kind_of settings_of hash_of
check() {
    local name=$1
    names+=("$name")
    expect_of[$name]=$2
    kind_of[$name]=$3
    shift 3
    hash_of[$name]=20
    if [[ $1 == -w* ]]; then
        hash_of[$name]=${1#-w}
        shift
    fi
    settings_of[$name]="$*"
}

# The proofs: the bounds of the search.
if [[ $long == 1 ]]; then
    check two-installers-two-faults proof safety -w26 QX_NI=2 QX_MAXF=2 QX_SITE=0
    check two-installers-one-fault-any-site proof safety -w26 QX_NI=2 QX_MAXF=1 QX_SITE=any
    check three-installers-site-table-lock proof safety -w26 QX_NI=3 QX_MAXF=0 QX_SITE=2
    check three-installers-site-foreign-key proof safety -w25 QX_NI=3 QX_MAXF=0 QX_SITE=1
fi
# The two largest default searches (tens of millions of states, a minute
# or so each): first, so that the short ones fill the other job slot.
check three-installers-one-fault proof safety -w26 QX_NI=3 QX_MAXF=1 QX_SITE=0 QX_START=any
check cluster-three-installers-one-fault proof safety -w26 QX_CLUSTER=1 QX_NI=3 QX_MAXF=1 QX_SITE=0
check settles-cluster proof liveness QX_LIVENESS=1 QX_CLUSTER=1 QX_NI=2 QX_MAXF=1 QX_SITE=0
check settles proof liveness QX_LIVENESS=1 QX_NI=2 QX_MAXF=1 QX_SITE=0
check two-installers-one-fault proof safety QX_NI=2 QX_MAXF=1 QX_SITE=0
check cluster-one-fault proof safety QX_CLUSTER=1 QX_NI=2 QX_MAXF=1 QX_SITE=0
check site-table-lock proof safety QX_NI=2 QX_MAXF=0 QX_SITE=2
check three-installers proof safety QX_NI=3 QX_MAXF=0 QX_SITE=0
check cluster-three-installers proof safety QX_CLUSTER=1 QX_NI=3 QX_MAXF=0 QX_SITE=0
check site-foreign-key proof safety QX_NI=2 QX_MAXF=0 QX_SITE=1
check three-installers-one-fault-installed proof safety QX_NI=3 QX_MAXF=1 QX_SITE=0 QX_START=1
check two-installers-two-faults-installed proof safety QX_NI=2 QX_MAXF=2 QX_SITE=0 QX_START=1
check cluster-three-installers-one-fault-installed proof safety QX_CLUSTER=1 QX_NI=3 QX_MAXF=1 QX_SITE=0 QX_START=1

# The install check as it was before the faults this model found were mended.
check found-cleanup-unlocked caught safety QX_FAULT=FOUND_CLEANUP_UNLOCKED QX_NI=2 QX_MAXF=1 QX_SITE=2
check found-two-reads caught safety QX_FAULT=FOUND_TWO_READS QX_NI=2 QX_MAXF=1 QX_SITE=0
check found-drop-retry caught safety QX_FAULT=FOUND_DROP_RETRY QX_NI=2 QX_MAXF=1 QX_SITE=0
check found-row-release caught safety QX_FAULT=FOUND_ROW_RELEASE QX_CLUSTER=1 QX_NI=2 QX_MAXF=2 QX_SITE=0

# Planted faults: each must give a counterexample.
check no-takeover-never-settles caught liveness QX_FAULT=PLANT_NO_TAKEOVER QX_LIVENESS=1 QX_NI=2 QX_MAXF=1 QX_SITE=0
check no-takeover caught safety QX_FAULT=PLANT_NO_TAKEOVER QX_NI=2 QX_MAXF=1 QX_SITE=0
check cleanup-drops-marker caught safety QX_FAULT=PLANT_CLEANUP_DROPS_MARKER QX_NI=2 QX_MAXF=0 QX_SITE=1
check no-lock caught safety QX_FAULT=PLANT_NO_LOCK QX_NI=2 QX_MAXF=0 QX_SITE=0
check no-probe-under-lock caught safety QX_FAULT=PLANT_NO_PROBE_UNDER_LOCK QX_NI=2 QX_MAXF=0 QX_SITE=0
check early-marker-drop caught safety QX_FAULT=PLANT_EARLY_MARKER_DROP QX_NI=2 QX_MAXF=1 QX_SITE=0
check no-kill caught safety QX_FAULT=PLANT_NO_KILL QX_CLUSTER=1 QX_NI=2 QX_MAXF=1 QX_SITE=0
check no-wait caught safety QX_FAULT=PLANT_NO_WAIT QX_CLUSTER=1 QX_NI=2 QX_MAXF=1 QX_SITE=0
check no-row-lock caught safety QX_FAULT=PLANT_NO_ROW_LOCK QX_CLUSTER=1 QX_NI=2 QX_MAXF=0 QX_SITE=0

# search <name>: runs one search in its own folder (pan writes its trail into
# the folder it runs in) and leaves its verdict line in runs/<name>.line and
# "ok" or "failed" in runs/<name>.verdict.
search() {
    local name=$1 expect=${expect_of[$1]} kind=${kind_of[$1]}
    local settings=${settings_of[$1]}
    local dir=runs/$name
    mkdir -p "$dir"
    local -a env_settings
    read -r -a env_settings <<<"$settings"
    # Every setting the model reads is given, so none comes from the caller's
    # environment.
    local -a cleared=(QX_NI=3 QX_MAXF=1 QX_START=any QX_SITE=any QX_CLUSTER=0
                      QX_FAULT=none QX_LIVENESS=0)
    local output status=0
    if [[ $kind == safety ]]; then
        output=$(cd "$dir" && timeout "$search_seconds" env "${cleared[@]}" "${env_settings[@]}" \
                 ../../pan-safety "${pan_flags[@]}" "-w${hash_of[$name]}" 2>&1) || status=$?
    else
        output=$(cd "$dir" && timeout "$search_seconds" env "${cleared[@]}" "${env_settings[@]}" \
                 ../../pan-liveness -a "${pan_flags[@]}" "-w${hash_of[$name]}" 2>&1) || status=$?
    fi
    printf '%s\n' "$output" >"$dir/pan.out"
    local errors states what line verdict=failed
    errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p; T; q' <<<"$output")
    states=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p; T; q' <<<"$output")
    what=$(sed -n 's/^pan:1: //; T; s/ (at depth.*//; p; q' <<<"$output")
    if [[ -z $errors ]]; then
        line="FAIL   $name: spin gave no verdict (exit $status; $dir/pan.out): $settings"
    elif [[ $expect == proof ]]; then
        local incomplete
        incomplete=$(grep -m1 -E 'max search depth too small|out of memory|MEMLIM|Search not completed' \
                     <<<"$output" || true)
        if [[ $errors == 0 && -z $incomplete ]]; then
            line="proved $name ($kind, $states states): $settings"
            verdict=ok
        elif [[ $errors == 0 ]]; then
            line="FAIL   $name: the search was not complete ($incomplete; $dir/pan.out): $settings"
        else
            cp "$dir/install_check.pml.trail" "$name.trail" 2>/dev/null || true
            line="FAIL   $name: $what (trail $work/$name.trail; $settings)"
        fi
    elif [[ $errors != 0 && -f $dir/install_check.pml.trail ]]; then
        cp "$dir/install_check.pml.trail" "$name.trail"
        line="caught $name: $what (trail $work/$name.trail; $settings)"
        verdict=ok
    else
        line="FAIL   $name was not caught: $settings"
    fi
    printf '%s\n' "$line" >"runs/$name.line"
    printf '%s\n' "$verdict" >"runs/$name.verdict"
}

# Runs the searches, at most max_jobs at a time, in the order above; prints
# each line in that order as soon as it and every line before it are known.
mkdir -p runs
printed=0
print_ready() {
    while ((printed < ${#names[@]})) && [[ -f runs/${names[printed]}.verdict ]]; do
        cat "runs/${names[printed]}.line"
        printed=$((printed + 1))
    done
}
running=0
for name in "${names[@]}"; do
    if ((running >= max_jobs)); then
        wait -n || true
        running=$((running - 1))
        print_ready
    fi
    search "$name" &
    running=$((running + 1))
done
wait || true
print_ready

failures=0
for name in "${names[@]}"; do
    if [[ $(cat "runs/$name.verdict" 2>/dev/null) != ok ]]; then
        [[ -f runs/$name.line ]] || echo "FAIL   $name: the search did not finish"
        failures=$((failures + 1))
    fi
done
if ((failures)); then
    echo "model: $failures check(s) failed"
    exit 1
fi
echo "model: every proof holds and every planted fault was caught"
