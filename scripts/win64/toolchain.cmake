# CMake toolchain for 64-bit Windows with Debian's MinGW-w64 cross compiler
# (GCC with POSIX threads: std::thread and std::mutex need it).
#   cmake -DCMAKE_TOOLCHAIN_FILE=scripts/win64/toolchain.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_mingw_triple}-windres)
set(CMAKE_AR           ${_mingw_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${_mingw_triple}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP        ${_mingw_triple}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP      ${_mingw_triple}-objdump CACHE FILEPATH "")

# Headers, libraries and CMake packages come from the MinGW sysroot and from
# the roots added on the command line, never from the host's /usr: a Windows
# prefix outside the sysroot goes in both lists, e.g.
#   -DCMAKE_PREFIX_PATH=$GTEST_WIN64_PREFIX -DCMAKE_FIND_ROOT_PATH=$GTEST_WIN64_PREFIX
# Programs (moc, rcc, perl, ...) come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs built here run on Linux only through Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(_wine_program NAMES wine)
  if(_wine_program)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${_wine_program})
  endif()
endif()
