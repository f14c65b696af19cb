#!/usr/bin/env bash
# Kills a program that commits big snapshots with kill -9, again and again,
# while another process keeps the disk busy with synchronous writes; after
# every kill it runs the start-up recovery and checks that last.txt and
# last_ids.txt belong together. Not part of CTest: it takes minutes.
#
#   bench/snapshot-kill-loop.sh build/bench/snapshot_kill_driver [kills=200] [members=100000] [folder=/var/tmp]
#
# Prints one line per kill (recovery, pair before, pair after) and a tally;
# exits 1 when any pair was out of step after the recovery.
set -u
driver=${1:?usage: $0 <snapshot_kill_driver> [kills] [members] [folder]}
kills=${2:-200}
members=${3:-100000}
base=${4:-/var/tmp}

work=$(mktemp -d "$base/kessamont-kill.XXXXXX")
folder=$work/program
mkdir -p "$folder"

load_pid=
cleanup() {
    [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null && wait "$load_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Disk load: synchronous writes of another process on the same file system.
( while :; do dd if=/dev/zero of="$work/load" bs=1M count=32 oflag=sync status=none; done ) &
load_pid=$!

out_of_step=0
declare -A tally
for i in $(seq 1 "$kills"); do
    "$driver" commit "$folder" "$members" &
    pid=$!
    # Once the driver has begun to write (it first builds its lists, which
    # takes a while), somewhere between 0 and 999 ms into its commits.
    for _ in $(seq 1 3000); do
        [ -e "$folder/last.txt.new" ] || [ -e "$folder/last_ids.txt.new" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    sleep "$(printf '0.%03d' $((RANDOM % 1000)))"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    line=$("$driver" verify "$folder") || out_of_step=$((out_of_step + 1))
    echo "$i $line"
    read -r recovery before after <<<"$line"
    tally[$recovery]=$(( ${tally[$recovery]:-0} + 1 ))
    [ "$before" = MISMATCH ] && tally[out-of-step-before-recovery]=$(( ${tally[out-of-step-before-recovery]:-0} + 1 ))
done

echo "kills: $kills"
for key in "${!tally[@]}"; do echo "  $key: ${tally[$key]}"; done
echo "pairs out of step after recovery: $out_of_step"
[ "$out_of_step" -eq 0 ]
