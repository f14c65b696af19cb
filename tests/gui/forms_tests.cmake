# QtTest tests of the setup dialog (TForm2) and the member browser (TForm3).
# They run on the offscreen platform, download with the real wget from the
# fake site on 127.0.0.1, and answer every modal box through RecordingUiServices.
if(TARGET kessamont_gui AND TARGET Qt6::Test AND TARGET fake_site)
  function(kessamont_add_form_test name library)
    add_executable(${name}
      ${PROJECT_SOURCE_DIR}/tests/gui/${name}.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/FakeSite.h
      ${PROJECT_SOURCE_DIR}/tests/support/FakeSite.cpp
    )
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_libraries(${name} PRIVATE ${library} kessamont_test_ui Qt6::Test)
    target_compile_definitions(${name} PRIVATE FAKE_SITE_PATH="$<TARGET_FILE:fake_site>"
      FAKE_SITE_AUTHORITY_SCRIPT="${PROJECT_SOURCE_DIR}/tools/fake_site/make-test-authority.sh")
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    add_dependencies(${name} fake_site)
    add_test(NAME ${name} COMMAND ${name} ${KESSAMONT_OFFSCREEN_ARGS})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      TIMEOUT 600
      LABELS "gui")
  endfunction()

  kessamont_add_form_test(setup_dialog_test kessamont_setup)
  kessamont_add_form_test(member_browser_test kessamont_gui) # the browser with the check runner that feeds it
  kessamont_add_form_test(desktop_services_test kessamont_ui)
  # A process of its own that takes a folder as the program does: the one
  # instance per folder across processes (built beside the test, which finds it there).
  add_executable(instance_holder ${PROJECT_SOURCE_DIR}/tests/gui/instance_holder.cpp)
  target_link_libraries(instance_holder PRIVATE kessamont_ui)
  add_dependencies(desktop_services_test instance_holder)
  if(TARGET kessamont_history_window)
    kessamont_add_form_test(history_window_test kessamont_history_window) # the community's history
  endif()
endif()
