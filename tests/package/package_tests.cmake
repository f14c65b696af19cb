# The command line, the desktop entry and metainfo, and the Debian package
# with the installed program run end to end (package_test.sh).
if(TARGET kessamont)
  # --version and --help answer without any display.
  add_test(NAME program_version
           COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $<TARGET_FILE:kessamont> --version)
  set_tests_properties(program_version PROPERTIES
    PASS_REGULAR_EXPRESSION "^Kessamont ${PROJECT_VERSION}\n$" LABELS "package")
  add_test(NAME program_help
           COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $<TARGET_FILE:kessamont> --help)
  set_tests_properties(program_help PROPERTIES
    PASS_REGULAR_EXPRESSION "kessamont \\[--help \\| --version\\].*history\\.log" LABELS "package")

  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(APPSTREAMCLI appstreamcli)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME desktop_entry_valid
             COMMAND ${DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/packaging/kessamont.desktop)
    set_tests_properties(desktop_entry_valid PROPERTIES LABELS "package")
  endif()
  if(APPSTREAMCLI)
    add_test(NAME metainfo_valid
             COMMAND ${APPSTREAMCLI} validate --no-net
                     ${PROJECT_SOURCE_DIR}/packaging/io.github.kessamont.kessamont.metainfo.xml)
    set_tests_properties(metainfo_valid PROPERTIES LABELS "package")
  endif()

  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TARGET e2e_desktop_test AND DPKG_SHLIBDEPS AND DESKTOP_FILE_VALIDATE AND APPSTREAMCLI)
    add_test(NAME package
             COMMAND ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh ${PROJECT_BINARY_DIR}
                     $<TARGET_FILE:e2e_desktop_test>)
    set_tests_properties(package PROPERTIES TIMEOUT 900 LABELS "package;e2e;tray")
  endif()
endif()
