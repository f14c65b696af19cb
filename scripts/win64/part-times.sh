# Sourced by the Windows toolchain's build scripts: begin PART / finish PART
# around each part; finish appends "PART <clock> (processor <time>)" to
# $times_file and marks the part done in $prefix. Needs log().

# User and system time of the finished child processes so far, in seconds.
children_cpu_seconds() {
  local stat ticks
  ticks=$(getconf CLK_TCK)
  # The fields after the command's name, which is in parentheses.
  stat=$(sed 's/^.*) //' "/proc/$$/stat")
  # cutime and cstime: the 16th and 17th fields of the whole line.
  awk -v t="$ticks" '{ printf "%d\n", ($14 + $15) / t }' <<<"$stat"
}

part_started=0
part_cpu_started=0
begin() {
  part_started=$(date +%s)
  part_cpu_started=$(children_cpu_seconds)
  log "$1: building"
}
finish() {
  local seconds cpu
  seconds=$(( $(date +%s) - part_started ))
  cpu=$(( $(children_cpu_seconds) - part_cpu_started ))
  printf '%s %dm%02ds (processor %dm%02ds)\n' "$1" $((seconds / 60)) $((seconds % 60)) \
    $((cpu / 60)) $((cpu % 60)) >>"$times_file"
  touch "$prefix/.done-$1"
  log "$1: done in $((seconds / 60))m$((seconds % 60))s (processor $((cpu / 60))m$((cpu % 60))s)"
}
