# Sourced by build-toolchain and build-history-deps: what both do around
# their recipes. Needs log() and die(). Nothing here decides the built bytes,
# so nothing here is part of a prefix's key: a change to the lookup of
# archives or to their packing keeps every prefix and archive valid.
#
#   ensure_prefix PREFIX BUILD WRITE_ENV
#     PREFIX is whole once PREFIX/env.sh exists; WRITE_ENV writes it, last,
#     on every run. When it is not whole, a prebuilt archive of it is taken
#     if one matches (take_archive), else BUILD builds it (and goes on where
#     an interrupted build stopped). One run per prefix at a time.
#
#   take_archive PREFIX
#     With KESSAMONT_WIN64_ARCHIVES naming a folder that holds <name>.tar.xz
#     (<name>: PREFIX's last component) and a SHA256SUMS that lists it with
#     the same checksum, unpacks it into a temporary folder beside PREFIX,
#     rewrites the paths inside it for PREFIX and renames it into place.
#     Anything else (no folder, no archive, no or another checksum, an
#     archive that does not unpack whole) returns 1 and leaves the archive
#     alone: the caller builds from the sources.
#
# Every prefix holds .prefix, the path it was made for; packing keeps it and
# unpacking rewrites it with the rest (see relocate_prefix).

# Long steps run at the lowest priority: the machine is shared.
slow() { nice -n 19 "$@"; }

# The newest version of Debian's source package $1 that the archive serves.
# (An index can name a version whose files the mirror does not have yet: a
# security update, say. Each candidate's .dsc is fetched to make sure.)
source_version() {
  local version tmp found=
  tmp=$(mktemp -d)
  for version in $(apt-cache showsrc --only-source "$1" 2>/dev/null \
                     | sed -n 's/^Version: //p' | sort -u | sort_debian_versions); do
    if (cd "$tmp" && apt-get source --dsc-only -qq "$1=$version" >/dev/null 2>&1); then
      found=$version
      break
    fi
  done
  rm -rf "$tmp"
  [ -n "$found" ] || die "no source package $1: run scripts/win64/install-deps (it adds deb-src)"
  echo "$found"
}

# Sorts Debian versions, newest first.
sort_debian_versions() {
  local versions=() v i j
  while read -r v; do versions+=("$v"); done
  for ((i = 0; i < ${#versions[@]}; i++)); do
    for ((j = i + 1; j < ${#versions[@]}; j++)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
        v=${versions[i]}; versions[i]=${versions[j]}; versions[j]=$v
      fi
    done
  done
  printf '%s\n' "${versions[@]}"
}

# A hash of the files that decide a prefix's bytes. Comments and blank lines
# do not count: editing them rebuilds nothing.
recipe_hash() {
  sed -e 's/^[[:space:]]*#.*//' -e '/^[[:space:]]*$/d' "$@" | sha256sum | cut -c1-10
}

# A key made safe for a file name.
safe_key() { printf '%s' "$1" | sed 's/[^A-Za-z0-9._-]/_/g'; }

# Unpacks Debian's source package $1 at version $2 into $work/$3 (once).
fetch_source() {
  local package=$1 version=$2 dir=$work/$3
  if [ -f "$dir/.unpacked" ]; then
    return
  fi
  rm -rf "$dir" "$work/fetch-$3"
  mkdir -p "$work/fetch-$3"
  (cd "$work/fetch-$3" && apt-get source -qq "$package=$version" >/dev/null 2>&1) \
    || die "apt-get source $package=$version failed"
  local unpacked
  unpacked=$(find "$work/fetch-$3" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$unpacked" ] || die "apt-get source $package left no directory"
  mv "$unpacked" "$dir"
  rm -rf "$work/fetch-$3"
  touch "$dir/.unpacked"
}

ensure_prefix() {
  local prefix=$1 build=$2 write_env=$3
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/env.sh" ]; then
    if take_archive "$prefix"; then
      rm -rf "$prefix.work"
    else
      mkdir -p "$prefix"
      printf '%s\n' "$prefix" >"$prefix/.prefix"
      "$build"
    fi
  fi
  "$write_env" >"$prefix/env.sh.tmp"
  mv -f "$prefix/env.sh.tmp" "$prefix/env.sh"
  exec 9>&-
}

# Rewrites, in every text file under $1, the path $2 (where the files were
# made) as $3 (where they are now). Binary files are left as they are: the
# packer warns of any that holds its path.
relocate_prefix() {
  local dir=$1 from=$2 to=$3
  [ "$from" = "$to" ] && return 0
  grep -rlIZF -- "$from" "$dir" | FROM=$from TO=$to xargs -0 -r \
    perl -pi -e 'BEGIN { $f = $ENV{FROM}; $t = $ENV{TO} } s/\Q$f\E/$t/g'
}

take_archive() {
  local prefix=$1 name folder archive sums expected actual tmp from
  name=$(basename "$prefix")
  folder=${KESSAMONT_WIN64_ARCHIVES:-}
  [ -n "$folder" ] || return 1
  archive=$folder/$name.tar.xz
  sums=$folder/SHA256SUMS
  if [ ! -f "$archive" ]; then
    log "no prebuilt $name.tar.xz in $folder: building from the sources"
    return 1
  fi
  expected=$(awk -v f="$name.tar.xz" '$2 == f || $2 == "*" f { print $1; exit }' "$sums" 2>/dev/null || true)
  if [ -z "$expected" ]; then
    log "$archive is not listed in $sums: left alone, building from the sources"
    return 1
  fi
  actual=$(sha256sum <"$archive" | cut -d' ' -f1)
  if [ "$actual" != "$expected" ]; then
    log "$archive does not match its checksum in $sums (damaged or replaced): left alone, building from the sources"
    return 1
  fi
  log "taking the prebuilt $archive (checksum matches)"
  # Beside the prefix, so that the rename into place is one step on one file system.
  tmp=$(mktemp -d "$prefix.unpack.XXXXXX")
  # Only members under <name>/; nothing outside the temporary folder.
  if ! tar -tJf "$archive" >"$tmp.list" 2>/dev/null \
     || grep -qvE "^$name(/|\$)" "$tmp.list" || grep -qE '(^|/)\.\.(/|$)' "$tmp.list"; then
    log "$archive does not list whole or holds more than $name/: left alone, building from the sources"
    rm -rf "$tmp" "$tmp.list"
    return 1
  fi
  rm -f "$tmp.list"
  if ! tar -xJf "$archive" -C "$tmp" --no-same-owner --no-same-permissions 2>"$tmp.err"; then
    log "$archive does not unpack whole ($(head -n 1 "$tmp.err")): left alone, building from the sources"
    rm -rf "$tmp" "$tmp.err"
    return 1
  fi
  rm -f "$tmp.err"
  if [ ! -f "$tmp/$name/.prefix" ]; then
    log "$archive holds no $name/.prefix: not a packed prefix; building from the sources"
    rm -rf "$tmp"
    return 1
  fi
  from=$(cat "$tmp/$name/.prefix")
  relocate_prefix "$tmp/$name" "$from" "$prefix"
  printf '%s\n' "$prefix" >"$tmp/$name/.prefix"
  rm -rf "$prefix"
  mv "$tmp/$name" "$prefix"
  rm -rf "$tmp"
  log "took $name from $archive"
}
