#!/usr/bin/env bash
# The Windows toolchain's prebuilt archives, on a tiny stand-in prefix: what
# scripts/win64/pack-prefix packs, scripts/win64/prefix.sh takes when the
# archive's checksum matches, with its paths rewritten for the new place;
# and every other case (a wrong checksum, a truncated archive, none, one not
# listed) builds instead, leaving the archive alone and no half prefix behind.
# The building itself is a stand-in here: it writes a few files and counts
# its runs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scripts=$here/../../scripts/win64
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
expect() { # expect DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

name=win64-standin-key1
builds=$tmp/builds

# Makes the prefix $1 whole (or not) with ensure_prefix, KESSAMONT_WIN64_ARCHIVES
# set to $2 (empty: unset); the stand-in build fails when $3 is "fail".
# Prints what prefix.sh logged to $tmp/log.
run() {
  local prefix=$1 archives=$2 mode=${3:-}
  (
    set -euo pipefail
    log() { echo "test: $*" >&2; }
    die() { log "$*"; exit 1; }
    # shellcheck source=scripts/win64/prefix.sh
    . "$scripts/prefix.sh"
    if [ -n "$archives" ]; then export KESSAMONT_WIN64_ARCHIVES=$archives; else unset KESSAMONT_WIN64_ARCHIVES; fi
    build() {
      echo "$prefix" >>"$builds"
      mkdir -p "$prefix/bin" "$prefix/lib/cmake/Thing"
      printf '#!/bin/sh\necho tool\n' >"$prefix/bin/tool"
      chmod 755 "$prefix/bin/tool"
      # A CMake file that names where it lies, as Qt's do.
      printf 'set(THING_ROOT "%s")\ninclude("%s/lib/cmake/Thing/more.cmake")\n' "$prefix" "$prefix" \
        >"$prefix/lib/cmake/Thing/ThingConfig.cmake"
      printf 'binary\0%s\0' "$prefix" >"$prefix/bin/thing.dll"
      echo "thing 0m01s" >"$prefix/build-times.txt"
      [ "$mode" != fail ] || exit 1
      touch "$prefix/.done-thing"
    }
    write_env() { printf 'export THING_PREFIX=%s\n' "$prefix"; }
    ensure_prefix "$prefix" build write_env
  ) 2>"$tmp/log"
}
builds_of() { grep -cxF "$1" "$builds" 2>/dev/null || true; }
leftovers() { find "$(dirname "$1")" -maxdepth 1 -name "$(basename "$1").unpack.*" | grep -c . || true; }

# --- built, then packed twice: the same bytes -------------------------------
a=$tmp/cache-a/$name
run "$a" ""
expect "a prefix with no archive folder is built" [ "$(builds_of "$a")" = 1 ]
expect "the built prefix is whole" [ -f "$a/env.sh" ]
run "$a" ""
expect "a whole prefix is not built again" [ "$(builds_of "$a")" = 1 ]

bash "$scripts/pack-prefix" "$a" "$tmp/archives" >/dev/null 2>"$tmp/pack.log"
grep -q 'binary files that name the prefix' "$tmp/pack.log" && ok "the packer names the binary file that holds its path" \
  || fail "the packer names the binary file that holds its path"
first=$(sha256sum <"$tmp/archives/$name.tar.xz")
touch "$a/bin/tool" "$a/lib/cmake/Thing/ThingConfig.cmake"   # other times, same files
bash "$scripts/pack-prefix" "$a" "$tmp/archives" >/dev/null 2>&1
expect "packing the same prefix again gives the same bytes" [ "$(sha256sum <"$tmp/archives/$name.tar.xz")" = "$first" ]
expect "SHA256SUMS lists the archive once" [ "$(grep -c "  $name.tar.xz\$" "$tmp/archives/SHA256SUMS")" = 1 ]
expect "the archive leaves env.sh out" bash -c "! tar -tJf '$tmp/archives/$name.tar.xz' | grep -q 'env.sh'"
expect "the archive holds one folder, named after the prefix" \
  bash -c "tar -tJf '$tmp/archives/$name.tar.xz' | grep -qv '^$name/' && exit 1 || exit 0"
expect "owners are fixed" bash -c "tar -tvJf '$tmp/archives/$name.tar.xz' | awk '{print \$2}' | sort -u | grep -qx '0/0'"

# --- a matching archive is taken, and works where it lands ------------------
b=$tmp/cache-b/elsewhere/$name
run "$b" "$tmp/archives"
expect "a matching archive is taken instead of building" [ "$(builds_of "$b")" = 0 ]
grep -q "took $name" "$tmp/log" && ok "taking it is said" || fail "taking it is said"
expect "the taken prefix is whole" test -f "$b/env.sh" -a -f "$b/.done-thing"
expect "env.sh names the new place" grep -qxF "export THING_PREFIX=$b" "$b/env.sh"
expect "text files name the new place" grep -qF "set(THING_ROOT \"$b\")" "$b/lib/cmake/Thing/ThingConfig.cmake"
expect "no text file names the old place" bash -c "! grep -rIlF '$a' '$b'"
expect ".prefix names the new place" grep -qxF "$b" "$b/.prefix"
expect "a program keeps its mode" [ -x "$b/bin/tool" ]
expect "nothing half unpacked stays beside it" [ "$(leftovers "$b")" = 0 ]
expect "the archive is still there" [ "$(sha256sum <"$tmp/archives/$name.tar.xz")" = "$first" ]

# --- anything else builds ---------------------------------------------------
# Each case: a folder of archives made from the good one, then a fresh prefix.
case_folder() { rm -rf "$tmp/$1"; mkdir -p "$tmp/$1"; cp "$tmp/archives/$name.tar.xz" "$tmp/archives/SHA256SUMS" "$tmp/$1/"; }

case_folder wrongsum
sed -i "s/^[0-9a-f]\{8\}/00000000/" "$tmp/wrongsum/SHA256SUMS"
case_folder truncated
size=$(stat -c %s "$tmp/archives/$name.tar.xz")
head -c $((size / 2)) "$tmp/archives/$name.tar.xz" >"$tmp/truncated/$name.tar.xz"
# Listed with the truncated file's own checksum: only unpacking finds it broken.
(cd "$tmp/truncated" && sha256sum "$name.tar.xz" >SHA256SUMS)
case_folder damaged
printf 'X' | dd of="$tmp/damaged/$name.tar.xz" bs=1 seek=$((size / 2)) conv=notrunc status=none
case_folder unlisted
: >"$tmp/unlisted/SHA256SUMS"
case_folder nosums
rm "$tmp/nosums/SHA256SUMS"
mkdir -p "$tmp/missing"
case_folder foreign
# An archive that holds something beside the prefix's folder.
mkdir -p "$tmp/foreign-src/$name" "$tmp/foreign-src/other"
echo x >"$tmp/foreign-src/$name/.prefix"; echo x >"$tmp/foreign-src/other/file"
tar -C "$tmp/foreign-src" -cJf "$tmp/foreign/$name.tar.xz" "$name" other
(cd "$tmp/foreign" && sha256sum "$name.tar.xz" >SHA256SUMS)

for folder in wrongsum truncated damaged unlisted nosums missing foreign "no-such-folder"; do
  p=$tmp/cache-$folder/$name
  before=$( [ -f "$tmp/$folder/$name.tar.xz" ] && sha256sum <"$tmp/$folder/$name.tar.xz" || echo none)
  run "$p" "$tmp/$folder"
  expect "$folder: built from the sources" [ "$(builds_of "$p")" = 1 ]
  expect "$folder: whole afterwards" test -f "$p/env.sh" -a -f "$p/.done-thing"
  expect "$folder: nothing half unpacked stays" [ "$(leftovers "$p")" = 0 ]
  after=$( [ -f "$tmp/$folder/$name.tar.xz" ] && sha256sum <"$tmp/$folder/$name.tar.xz" || echo none)
  expect "$folder: the archive is left alone" [ "$before" = "$after" ]
  [ "$folder" = wrongsum ] && { grep -q 'does not match its checksum' "$tmp/log" && ok "wrongsum: said why" || fail "wrongsum: said why"; }
  [ "$folder" = truncated ] && { grep -q 'does not' "$tmp/log" && ok "truncated: said why" || fail "truncated: said why"; }
done

# --- a build that fails leaves no prefix taken for whole ---------------------
c=$tmp/cache-c/$name
run "$c" "" fail || true
expect "a failed build leaves the prefix not whole" [ ! -f "$c/env.sh" ]
run "$c" "$tmp/archives"
expect "the next run takes the archive over the half-built prefix" test "$(builds_of "$c")" = 1 -a -f "$c/env.sh"
expect "and what the half build left is gone" grep -qF "set(THING_ROOT \"$c\")" "$c/lib/cmake/Thing/ThingConfig.cmake"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; prefix.sh said:" >&2
  cat "$tmp/log" >&2
  exit 1
fi
echo "all checks passed"
