# The recipe of the history's Windows dependencies: how
# scripts/win64/build-history-deps builds SQLite into $prefix. Sourced by it,
# with $prefix, $work, $jobs, $triple and $sqlite_version set, and the helpers
# of prefix.sh (slow, fetch_source) and part-times.sh (begin, finish).
#
# This file decides the built bytes: its hash is part of the prefix's key.

# Builds every part that is not done yet (.done-<part> marks one).
build_history_parts() {
launcher=()
if command -v ccache >/dev/null; then launcher=(ccache); fi

# --- SQLite ---------------------------------------------------------------
if [ ! -f "$prefix/.done-sqlite" ]; then
  begin sqlite
  fetch_source sqlite3 "$sqlite_version" sqlite
  src=$work/sqlite
  build=$work/sqlite-build
  rm -rf "$build" "$prefix/sqlite"
  mkdir -p "$build" "$prefix/sqlite/include" "$prefix/sqlite/lib"
  (
    cd "$build"
    # The one-file form (sqlite3.c) is made by the host's tools; only that
    # file is compiled for Windows.
    slow "$src/configure" --disable-tcl >configure.out 2>&1
    slow make -j"$jobs" sqlite3.c sqlite3.h >make.out 2>&1 || { tail -n 30 make.out >&2; exit 1; }
    slow "${launcher[@]}" $triple-gcc-posix -O2 -c sqlite3.c -o sqlite3.o \
      -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 \
      -DSQLITE_ENABLE_DBSTAT_VTAB
    $triple-ar rcs "$prefix/sqlite/lib/libsqlite3.a" sqlite3.o
    cp sqlite3.h "$prefix/sqlite/include/"
  )
  rm -rf "$src" "$build"
  finish sqlite
fi

rmdir "$work" 2>/dev/null || rm -rf "$work"
}
