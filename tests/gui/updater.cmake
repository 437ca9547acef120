# The update checker: its plain rules headless, the check, the updater
# dialog and the location probes in the program's window under Xvfb,
# against a release host on loopback (release_server.py) whose self-signed
# certificate is made at test time. Nothing reaches the network.
qel_add_gtest(qelvox_gui_updater_model_test test_release_tags.cpp)
target_link_libraries(qelvox_gui_updater_model_test PRIVATE qelvox_gui_model)

find_program(QEL_OPENSSL openssl REQUIRED)
set(_qel_release_server ${CMAKE_CURRENT_SOURCE_DIR}/release_server.py)
add_executable(qelvox_gui_updater_window_test gui_test_main.cpp ${_qel_gui_harness} test_updater.cpp
  release_server.cpp)
target_link_libraries(qelvox_gui_updater_window_test PRIVATE qelvox_gui_widgets GTest::gtest)
target_compile_definitions(qelvox_gui_updater_window_test PRIVATE QEL_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
  QEL_RELEASE_SERVER="${_qel_release_server}")
set_target_properties(qelvox_gui_updater_window_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
add_dependencies(qelvox_gui_updater_window_test qelvox_gui_logo)

foreach(_test
    TagListsDecideTheOutcome
    OnlyTheTrustedCertificateForTheRightNameIsAccepted
    StalledServerEndsTheMenuCheckInTimeWhileTheWindowIsDrawn
    StartUpWithTheCheckOffAsksNothing
    StartUpWithTheCheckOnAsksOnceAndShowsNothingWithoutARelease
    DialogShowsTheNotesWithTheirFontsAndStoresTheStartUpBox
    VerifiedDownloadIsKeptAndQuitOnlyShowsItsFolder
    MismatchedOrMissingDigestsLeaveNoFile
    LocationsAreTriedInOrderOverHttpsOnly
    StopDuringASlowTransferLeavesNoFile
    PreferencesMarkEachLocationByItsProbe
    MenuCheckSaysWhenThereIsNoneAndOffersANewerRelease)
  set(_name "gui.Updater.${_test}")
  add_test(NAME ${_name}
    COMMAND ${QEL_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
      $<TARGET_FILE:qelvox_gui_updater_window_test> --gtest_filter=Updater.${_test})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 120 ENVIRONMENT "${_qel_gui_env};LC_ALL=C.UTF-8")
endforeach()

# The updater dialog and the probed locations in the screenshots.
target_sources(qelvox_gui_screenshots PRIVATE updater_screenshots.cpp release_server.cpp)
target_compile_definitions(qelvox_gui_screenshots PRIVATE QEL_RELEASE_SERVER="${_qel_release_server}")
