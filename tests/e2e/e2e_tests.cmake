# The built program end to end, driven with xdotool on a private X server with
# a tray (with-tray.sh) against the fake site on 127.0.0.1: the first run with
# its registration and restart, and the change of community with its restart.
if(TARGET kessamont AND TARGET Qt6::Test AND TARGET fake_site)
  add_executable(e2e_program_test
    ${PROJECT_SOURCE_DIR}/tests/e2e/e2e_program_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/ProgramDriver.h
    ${PROJECT_SOURCE_DIR}/tests/support/FakeSite.h
    ${PROJECT_SOURCE_DIR}/tests/support/FakeSite.cpp
  )
  target_include_directories(e2e_program_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(e2e_program_test PRIVATE Qt6::Core Qt6::Test)
  target_compile_definitions(e2e_program_test PRIVATE
    FAKE_SITE_PATH="$<TARGET_FILE:fake_site>"
    KESSAMONT_PATH="$<TARGET_FILE:kessamont>")
  set_target_properties(e2e_program_test PROPERTIES AUTOMOC ON)
  add_dependencies(e2e_program_test fake_site kessamont)
  add_test(NAME e2e_program
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gui/with-tray.sh $<TARGET_FILE:e2e_program_test>)
  set_tests_properties(e2e_program PROPERTIES TIMEOUT 900 LABELS "e2e;tray")
endif()

# The program as a desktop user meets it: where its files go, the history
# journal, one instance per folder, a killed run's lock. As a copy in a
# folder of its own here; tests/package runs it again on the installed copy.
if(TARGET kessamont AND TARGET Qt6::Test AND TARGET fake_site)
  add_executable(e2e_desktop_test
    ${PROJECT_SOURCE_DIR}/tests/e2e/e2e_desktop_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/ProgramDriver.h
    ${PROJECT_SOURCE_DIR}/tests/support/FakeSite.h
    ${PROJECT_SOURCE_DIR}/tests/support/FakeSite.cpp
  )
  target_include_directories(e2e_desktop_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(e2e_desktop_test PRIVATE Qt6::Core Qt6::Test)
  target_compile_definitions(e2e_desktop_test PRIVATE
    FAKE_SITE_PATH="$<TARGET_FILE:fake_site>"
    KESSAMONT_PATH="$<TARGET_FILE:kessamont>")
  set_target_properties(e2e_desktop_test PROPERTIES AUTOMOC ON)
  add_dependencies(e2e_desktop_test fake_site kessamont)
  add_test(NAME e2e_desktop
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gui/with-tray.sh $<TARGET_FILE:e2e_desktop_test>)
  set_tests_properties(e2e_desktop PROPERTIES TIMEOUT 900 LABELS "e2e;tray")
endif()
