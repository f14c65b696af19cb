#!/bin/sh
# Runs one fuzz target for a bounded time: KESSAMONT_FUZZ_SECONDS (10 unless
# set). New inputs go into a scratch corpus beside the build, findings
# (crash-*, leak-*, timeout-*) into its findings folder; the committed seeds
# are only read.
set -eu
target=$1
seeds=$2
work=$3
seconds=${KESSAMONT_FUZZ_SECONDS:-10}
mkdir -p "$work/corpus" "$work/findings"
# Snapshot and settings writes end with an fsync: on tmpfs it costs nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=/dev/shm
    export TMPDIR
fi
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=32768 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "$seeds"
