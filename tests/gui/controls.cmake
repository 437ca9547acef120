# The simulation controls page: its plain parts headless, the page itself in
# the running program under Xvfb, with a fake driver as its child.
add_executable(qel_fake_driver fake_driver.cpp)
set_target_properties(qel_fake_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
target_link_libraries(qel_fake_driver PRIVATE qelvox)
add_library(qel_abort_on_load MODULE abort_on_load_module.cpp)
set_target_properties(qel_abort_on_load PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/modules)

qel_add_gtest(qelvox_gui_controls_model_test test_run_arguments.cpp test_progress_protocol.cpp
  test_child_process.cpp)
target_link_libraries(qelvox_gui_controls_model_test PRIVATE qelvox_gui_model)
target_compile_definitions(qelvox_gui_controls_model_test PRIVATE
  QEL_FAKE_DRIVER="$<TARGET_FILE:qel_fake_driver>")
add_dependencies(qelvox_gui_controls_model_test qel_fake_driver)

qel_add_gui_window_test_program(qelvox_gui_controls_window_test test_controls_window.cpp)
target_include_directories(qelvox_gui_controls_window_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(qelvox_gui_controls_window_test PRIVATE
  QEL_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  QEL_TEST_DATABASE="${CMAKE_BINARY_DIR}/tests/qelvoxdata-test.h5"
  QEL_DRIVER_CACHE_DIR="${CMAKE_BINARY_DIR}/tests/driver/caches" QEL_FAKE_DRIVER="$<TARGET_FILE:qel_fake_driver>"
  QEL_ABORT_MODULE="$<TARGET_FILE:qel_abort_on_load>" QEL_NO_ENTRY_MODULE="$<TARGET_FILE:qel_no_entry_module>"
  QEL_VALID_MODULE="$<TARGET_FILE:qel_identity_response>"
  QEL_FAST_PRECALCULATION="$<TARGET_FILE:qel_fast_precalculation>")
add_dependencies(qelvox_gui_controls_window_test
  qel_fake_driver qel_abort_on_load qel_no_entry_module qel_identity_response qel_fast_precalculation qelvox_driver)

# One process and display per test: each builds the program's window afresh.
set(_qel_controls_window_tests
  EveryProgressRuleMovesItsStage
  LoadedStagesBrokenLinesAndAFailedEnd
  RedundantStagesAndTheArgumentVector
  RelativeInputAndOutputFilesRunFromHere
  PauseHoldsTheChildAndItsClock
  StopEndsTheGroupBeforePlayReturns
  AFailedStartLeavesThePageIdle
  ModuleChooserLoadsOnlyTheChosenFile
  TheDriverRunsAnExampleOnTheTestDatabase
  TheEditStateDecidesWhatRuns
  QuittingEndsTheRunningGroup)
foreach(_test ${_qel_controls_window_tests})
  set(_name "gui.ControlsPage.${_test}")
  add_test(NAME ${_name}
    COMMAND ${QEL_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
      $<TARGET_FILE:qelvox_gui_controls_window_test> --gtest_filter=ControlsPage.${_test})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${_qel_gui_env};LC_ALL=C.UTF-8")
endforeach()
set_tests_properties(gui.ControlsPage.TheDriverRunsAnExampleOnTheTestDatabase PROPERTIES
  FIXTURES_REQUIRED "test_database;driver_caches" PROCESSORS 2 TIMEOUT 600)

# The screenshots show the page after a real run of the example.
target_sources(qelvox_gui_screenshots PRIVATE controls_screenshots.cpp)
target_compile_definitions(qelvox_gui_screenshots PRIVATE
  QEL_STAGE_DIR="${QEL_STAGE_DIR}"
  QEL_TEST_DATABASE="${CMAKE_BINARY_DIR}/tests/qelvoxdata-test.h5"
  QEL_FAST_PRECALCULATION="$<TARGET_FILE:qel_fast_precalculation>")
add_dependencies(qelvox_gui_screenshots qelvox_driver qel_fast_precalculation qel_build_test_database)
