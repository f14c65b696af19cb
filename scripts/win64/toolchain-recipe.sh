# The recipe of the Windows toolchain: how scripts/win64/build-toolchain
# builds each part into $prefix. Sourced by it, with $prefix, $work, $jobs,
# $triple, $here, the source versions ($openssl_version, $wget_version,
# $qt_version), $gcc_runtime_dir and $winpthread_dir set, and the helpers of
# prefix.sh (slow, fetch_source) and part-times.sh (begin, finish).
#
# This file and toolchain.cmake decide the built bytes: their hash is part of
# the prefix's key, so a change here builds (or takes) a new prefix. What
# finds, takes and packs prefixes lives elsewhere and is not in the key.

# No compiler cache: this is built once per machine, where it only costs.
# On 60 of Qt Gui's objects from an empty cache, ccache took about 60 % more
# processor time (it hashes Qt's large precompiled headers for every file);
# over the whole of Qt, cold runs on two new machines took 83 minutes of
# processor time through ccache and 81 without, 51 and 45 on the clock.

# Copies beside $1 (a .exe or .dll) every DLL it loads that is not part of
# Windows, found in the directories that follow, and theirs in turn.
copy_dlls() {
  local binary=$1; shift
  local dest dll dir found
  dest=$(dirname "$binary")
  for dll in $($triple-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    [ -e "$dest/$dll" ] && continue
    found=
    for dir in "$@"; do
      if [ -f "$dir/$dll" ]; then found=$dir/$dll; break; fi
    done
    [ -n "$found" ] || continue   # a system DLL (KERNEL32.dll, ws2_32.dll, ...)
    cp "$found" "$dest/"
    copy_dlls "$dest/$dll" "$@"
  done
}

# Builds every part that is not done yet (.done-<part> marks one).
build_toolchain_parts() {
cp "$here/toolchain.cmake" "$prefix/toolchain.cmake"

# --- OpenSSL --------------------------------------------------------------
if [ ! -f "$prefix/.done-openssl" ]; then
  begin openssl
  fetch_source openssl "$openssl_version" openssl
  src=$work/openssl
  rm -rf "$prefix/openssl"
  (
    cd "$src"
    # Out of a clean tree each time: a half-configured one is not reused.
    [ -f Makefile ] && make -s clean >/dev/null 2>&1 || true
    ./Configure mingw64 no-tests shared \
      --cross-compile-prefix=$triple- CC=gcc-posix CXX=g++-posix \
      --prefix="$prefix/openssl" --libdir=lib
    slow make -j"$jobs" build_libs
    # Headers, import libraries, pkg-config files and the DLLs.
    slow make install_dev install_runtime_libs
  )
  rm -rf "$src"
  finish openssl
fi

# --- wget -----------------------------------------------------------------
if [ ! -f "$prefix/.done-wget" ]; then
  begin wget
  fetch_source wget "$wget_version" wget
  src=$work/wget
  build=$work/wget-build
  rm -rf "$build" "$prefix/wget"
  mkdir -p "$build" "$prefix/wget"
  (
    cd "$build"
    # pkg-config sees only the OpenSSL built above, never the host's libraries.
    PKG_CONFIG_LIBDIR=$prefix/openssl/lib/pkgconfig PKG_CONFIG_PATH= \
    slow "$src/configure" --host=$triple \
      CC=$triple-gcc-posix \
      --with-ssl=openssl --disable-nls --disable-iri --without-libpsl \
      --without-zlib --disable-pcre --disable-pcre2 --without-metalink \
      --without-cares --without-libuuid --disable-rpath \
      OPENSSL_CFLAGS="-I$prefix/openssl/include" \
      OPENSSL_LIBS="-L$prefix/openssl/lib -lssl -lcrypto" \
      LIBS="-lbcrypt -lcrypt32 -lws2_32 -lgdi32" >configure.out
    # The program only: the manual would need makeinfo.
    slow make -j"$jobs" -C lib
    slow make -j"$jobs" -C src
  )
  cp "$build/src/wget.exe" "$prefix/wget/"
  $triple-strip "$prefix/wget/wget.exe"
  copy_dlls "$prefix/wget/wget.exe" "$prefix/openssl/bin" "$gcc_runtime_dir" "$winpthread_dir"
  rm -rf "$src" "$build"
  finish wget
fi

# --- GoogleTest -----------------------------------------------------------
if [ ! -f "$prefix/.done-googletest" ]; then
  begin googletest
  build=$work/googletest-build
  rm -rf "$build" "$prefix/googletest"
  slow cmake -S /usr/src/googletest -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix/googletest" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  slow cmake --build "$build" -j "$jobs"
  cmake --install "$build" >/dev/null
  rm -rf "$build"
  finish googletest
fi

# --- Qt (qtbase) ----------------------------------------------------------
if [ ! -f "$prefix/.done-qt" ]; then
  begin qt
  fetch_source qt6-base "$qt_version" qt
  src=$work/qt
  build=$work/qt-build
  rm -rf "$prefix/qt"
  # A build tree left by an interrupted run is picked up where it stopped.
  if [ ! -f "$build/build.ninja" ]; then
    rm -rf "$build"
    # Only what the program and its tests use: Core, Gui, Widgets, Network
    # (local sockets and plain TCP; wget does the downloads, so no TLS),
    # OpenGL, Test; the windows, offscreen and minimal platforms, the Windows
    # styles. FreeType stays: the offscreen platform draws text with it.
    # Direct2D stays: without it Gui leaves out the DirectWrite font database
    # that the windows platform still links against (Qt 6.4.2).
    # Debian's tarball leaves out the wintab headers: no tablet events.
    # OpenGL stays on (loaded at run time): the Windows platform plugin does
    # not build without it. Qt's own zlib: the one in the MinGW sysroot
    # (libz-mingw-w64) would add zlib1.dll to what the program loads.
    slow cmake -S "$src" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain.cmake" \
      -DCMAKE_CROSSCOMPILING_EMULATOR= \
      -DQT_HOST_PATH=/usr \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix/qt" \
      -DBUILD_SHARED_LIBS=ON \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      -DFEATURE_tabletevent=OFF \
      -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF \
      -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_pdf=OFF \
      -DFEATURE_textodfwriter=OFF -DFEATURE_vulkan=OFF \
      -DFEATURE_tuiotouch=OFF \
      -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
      -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF -DFEATURE_ssl=OFF \
      -DFEATURE_system_zlib=OFF \
      -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_network=ON \
      >"$work/qt-configure.out" 2>&1 \
      || { tail -n 60 "$work/qt-configure.out" >&2; die "qt: configure failed (log: $work/qt-configure.out)"; }
    grep -E '^(Building for|Qt is now configured)|  (Using system zlib|PCRE2|Using system PCRE2|HarfBuzz|FreeType|PNG|JPEG|OpenGL|Dynamic OpenGL)' \
      "$work/qt-configure.out" >&2 || true
  fi
  slow cmake --build "$build" -j "$jobs"
  # Stripped: these are what the installer ships.
  cmake --install "$build" --strip >/dev/null
  rm -rf "$src" "$build" "$work/qt-configure.out"
  finish qt
fi

rmdir "$work" 2>/dev/null || rm -rf "$work"
}
