#!/bin/sh
# with-api-site.sh FAKE_SITE COMMAND [ARG...]
#
# For a test that cannot start the fake site's API itself (the Windows
# build's tests under Wine, whose Qt has no TLS): makes a test authority and
# the API host's certificate, starts FAKE_SITE (a Linux build) serving the
# API over TLS on 127.0.0.1, runs COMMAND with KESSAMONT_API_SITE="<port>
# <folder>" in its environment, then ends the site and removes the folder.
# The folder holds authority/ca.crt and data/, the site's data folder with
# its logs requests.log and api.log. Exits with COMMAND's status.
set -u
site=${1:?usage: with-api-site.sh FAKE_SITE COMMAND [ARG...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kessamont-api-site.XXXXXX") || exit 1
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
sh "$here/make-test-authority.sh" "$dir/authority" || { echo "with-api-site: no test authority"; exit 1; }
mkdir "$dir/data"
"$site" --data "$dir/data" --port 0 --log "$dir/data/requests.log" --api-log "$dir/data/api.log" \
  --tls-cert "$dir/authority/api.vk.com.crt" --tls-key "$dir/authority/api.vk.com.key" \
  >"$dir/site.out" 2>&1 </dev/null &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^LISTENING //p' "$dir/site.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "with-api-site: $site did not start:"
  cat "$dir/site.out"
  exit 1
fi
rc=0
KESSAMONT_API_SITE="$port $dir" "$@" || rc=$?
exit $rc
