# The update checker: its plain rules headless, the check, the updater
# dialog and the location probes in the program's window under Xvfb,
# against a release host on loopback (release_server.py) whose self-signed
# certificate is made at test time. Nothing reaches the network.
qel_add_gtest(qelvox_gui_updater_model_test test_release_tags.cpp)
target_link_libraries(qelvox_gui_updater_model_test PRIVATE qelvox_gui_model)

find_program(QEL_OPENSSL openssl REQUIRED)
set(_qel_release_server ${CMAKE_CURRENT_SOURCE_DIR}/release_server.py)
qel_add_gui_window_test_program(qelvox_gui_updater_window_test test_updater.cpp release_server.cpp)
target_compile_definitions(qelvox_gui_updater_window_test PRIVATE QEL_RELEASE_SERVER="${_qel_release_server}")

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
