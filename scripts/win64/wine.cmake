# The Windows build's programs run under Wine: the tests (through
# CMAKE_CROSSCOMPILING_EMULATOR) and anything else that starts them. The
# libraries they need are found through WINEPATH: Qt's, and MinGW's runtime.
find_program(KESSAMONT_WINE NAMES wine wine64 REQUIRED)
find_program(KESSAMONT_WINESERVER NAMES wineserver REQUIRED
             HINTS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine)

# Z: is the root of the Linux file system in every Wine prefix.
function(kessamont_wine_path out unix_path)
  set(${out} "Z:${unix_path}" PARENT_SCOPE)
endfunction()

get_filename_component(_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_libstdcxx_dir "${_libstdcxx}" DIRECTORY)
get_filename_component(_winpthread_dir "${_winpthread}" DIRECTORY)
set(KESSAMONT_MINGW_RUNTIME_DIRS "${_libstdcxx_dir};${_winpthread_dir}" CACHE INTERNAL "")
set(KESSAMONT_QT_WIN64_PREFIX "${_qt_prefix}" CACHE INTERNAL "")

set(_wine_path "")
foreach(dir "${_qt_prefix}/bin" ${KESSAMONT_MINGW_RUNTIME_DIRS})
  kessamont_wine_path(p "${dir}")
  list(APPEND _wine_path "${p}")
endforeach()
list(JOIN _wine_path ";" KESSAMONT_WINEPATH)
set(KESSAMONT_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
set(KESSAMONT_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run CACHE INTERNAL "")
set(CMAKE_CROSSCOMPILING_EMULATOR ${KESSAMONT_WINE_RUN})

# The wget.exe that the program brings, with its libraries, beside every
# executable of the build: the program and the tests find it there.
set(KESSAMONT_WGET_WIN64_DIR "" CACHE PATH "wget.exe for Windows with the libraries it needs")
if(KESSAMONT_WGET_WIN64_DIR)
  file(GLOB _wget_files ${KESSAMONT_WGET_WIN64_DIR}/*.exe ${KESSAMONT_WGET_WIN64_DIR}/*.dll)
  add_custom_target(windows_wget ALL
                    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_wget_files} ${CMAKE_BINARY_DIR}
                    COMMENT "wget.exe and its libraries beside the executables")
  set(KESSAMONT_WGET_WIN64_FILES ${_wget_files} CACHE INTERNAL "")
endif()

# Qt's Russian texts (ui/QtTranslations): Debian's qtbase_ru.qm, the same
# file for Windows, in "translations" beside every executable of the build
# (the program and the tests), as the packages ship it.
set(KESSAMONT_QT_TRANSLATION_FILES /usr/share/qt6/translations/qtbase_ru.qm CACHE INTERNAL "")
foreach(file ${KESSAMONT_QT_TRANSLATION_FILES})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: scripts/win64/install-deps installs qt6-translations-l10n")
  endif()
endforeach()
file(COPY ${KESSAMONT_QT_TRANSLATION_FILES} DESTINATION ${CMAKE_BINARY_DIR}/translations)

# The Wine prefix is made once, at build time, not by two tests at once.
add_custom_command(OUTPUT ${KESSAMONT_WINEPREFIX}/system.reg
                   COMMAND ${KESSAMONT_WINE_RUN} cmd /c exit
                   COMMENT "Wine prefix of the build")
add_custom_target(wine_prefix ALL DEPENDS ${KESSAMONT_WINEPREFIX}/system.reg)

# The Linux build's fake site: the Windows build's Qt has no TLS, so the
# tests of the network's API (served over TLS) start the Linux one
# (tools/fake_site/with-api-site.sh). `make build-windows` names it.
set(KESSAMONT_LINUX_FAKE_SITE "" CACHE FILEPATH "The Linux build's fake_site, for the API tests under Wine")
