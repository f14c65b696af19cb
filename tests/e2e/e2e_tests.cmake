# The built program end to end, driven with xdotool on a private X server with
# a tray (with-tray.sh) against the fake site on 127.0.0.1:
# - e2e_program: the first run with its registration and restart, and the
#   change of community with its restart;
# - e2e_desktop: the program as a desktop user meets it: where its files go,
#   the history journal, one instance per folder, a killed run's lock. As a
#   copy in a folder of its own here; tests/package runs it again on the
#   installed copy;
# - e2e_tray_start: the start that the session makes (--tray): into the
#   tray, quietly when one runs already, the setup dialog when unregistered;
# - e2e_api: the network's API as the source, against the fake site's API
#   over TLS: refused choices in the setup dialog, the setup with a key, the
#   first snapshot, checks while members come and go, the key's secrecy. It
#   reads the windows' texts through AT-SPI, on a session bus of its own
#   (with-a11y.sh);
# - e2e_windows: the Windows packages of the Windows build (make windows)
#   under Wine, the same way, the API's source with wget.exe over TLS among
#   them. Run by `make test-windows`, not with the Linux tests: it needs the
#   Windows build.
if(TARGET kessamont AND TARGET Qt6::Test AND TARGET fake_site)
  # Any further arguments run before the test's driver, wrapping it.
  function(kessamont_add_e2e_test name)
    add_executable(${name}_test
      ${PROJECT_SOURCE_DIR}/tests/e2e/${name}_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/e2e/ProgramDriver.h
      ${PROJECT_SOURCE_DIR}/tests/support/FakeSite.h
      ${PROJECT_SOURCE_DIR}/tests/support/FakeSite.cpp
    )
    target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_libraries(${name}_test PRIVATE Qt6::Core Qt6::Test)
    target_compile_definitions(${name}_test PRIVATE
      FAKE_SITE_PATH="$<TARGET_FILE:fake_site>"
      FAKE_SITE_AUTHORITY_SCRIPT="${PROJECT_SOURCE_DIR}/tools/fake_site/make-test-authority.sh"
      KESSAMONT_PATH="$<TARGET_FILE:kessamont>")
    set_target_properties(${name}_test PROPERTIES AUTOMOC ON)
    add_dependencies(${name}_test fake_site kessamont)
    add_test(NAME ${name}
             COMMAND ${ARGN} ${PROJECT_SOURCE_DIR}/tests/gui/with-tray.sh $<TARGET_FILE:${name}_test>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS "e2e;tray")
  endfunction()

  kessamont_add_e2e_test(e2e_program)
  kessamont_add_e2e_test(e2e_desktop)
  kessamont_add_e2e_test(e2e_tray_start)
  kessamont_add_e2e_test(e2e_windows)
  # The API's source end to end reads the windows' texts as a screen reader
  # does (AT-SPI on a session bus of its own) and serves the API over TLS.
  find_package(Qt6 QUIET COMPONENTS DBus)
  if(TARGET Qt6::DBus)
    kessamont_add_e2e_test(e2e_api ${PROJECT_SOURCE_DIR}/tests/e2e/with-a11y.sh)
    target_sources(e2e_api_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/Accessibility.h
                                        ${PROJECT_SOURCE_DIR}/tests/e2e/ApiDriver.h)
    target_link_libraries(e2e_api_test PRIVATE Qt6::DBus)
  endif()
  set(KESSAMONT_WINDOWS_BUILD ${PROJECT_SOURCE_DIR}/build-win64 CACHE PATH
      "The Windows build whose packages e2e_windows tries")
  target_compile_definitions(e2e_windows_test PRIVATE
    KESSAMONT_WINDOWS_BUILD="${KESSAMONT_WINDOWS_BUILD}" KESSAMONT_VERSION="${PROJECT_VERSION}")
  # Wine starts slowly: a step of several program starts can pass QtTest's five minutes.
  set_tests_properties(e2e_windows PROPERTIES LABELS "windows_e2e;tray" TIMEOUT 1500
                       ENVIRONMENT QTEST_FUNCTION_TIMEOUT=900000)
endif()
