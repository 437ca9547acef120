# Batch mode: its plain rules headless, the runner, set-up and archive plot
# in the program's window under Xvfb with the fake driver, and one scan
# with the real driver on the test database.
qel_add_gtest(qelvox_gui_batch_model_test test_batch_model.cpp)
target_link_libraries(qelvox_gui_batch_model_test PRIVATE qelvox_gui_model)
target_compile_definitions(qelvox_gui_batch_model_test PRIVATE QEL_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")

# The real driver on the test database: a short scan of an iron layer.
set(QEL_GTEST_EXTRA_PROPERTIES FIXTURES_REQUIRED test_database PROCESSORS 2 TIMEOUT 300)
qel_add_gtest(qelvox_gui_batch_physics_test test_batch_physics.cpp)
unset(QEL_GTEST_EXTRA_PROPERTIES)
target_link_libraries(qelvox_gui_batch_physics_test PRIVATE qelvox_gui_model)
target_compile_definitions(qelvox_gui_batch_physics_test PRIVATE
  QEL_TEST_DATABASE="${CMAKE_BINARY_DIR}/tests/qelvoxdata-test.h5"
  QEL_FAST_PRECALCULATION="$<TARGET_FILE:qel_fast_precalculation>")
add_dependencies(qelvox_gui_batch_physics_test qelvox_driver qel_fast_precalculation)

qel_add_gui_window_test_program(qelvox_gui_batch_window_test test_batch_window.cpp)
target_compile_definitions(qelvox_gui_batch_window_test PRIVATE QEL_FAKE_DRIVER="$<TARGET_FILE:qel_fake_driver>")
add_dependencies(qelvox_gui_batch_window_test qel_fake_driver)
foreach(_test
    ThreeJobsCountUpAndTheLogFileIsTheViewWithoutStamps
    StopInTheSecondJobFailsTheBatchAndTheThirdNeverRuns
    ALogFileThatCannotBeOpenedIsReportedAndOnlyQuitRemains
    QuitBeforePlayAndTheCloseButtonDuringAJob
    ThePerFileAssistantHasAPagePerFileAndFillsARecordEach
    AOneFileScanEndsInAnArchiveAndItsPlot
    AnArchiveWithUnequalOutputsPlotsWithinEachOutput
    AScanOfZeroStepsAndAFlatContourAreDrawn)
  set(_name "gui.BatchWindow.${_test}")
  add_test(NAME ${_name}
    COMMAND ${QEL_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
      $<TARGET_FILE:qelvox_gui_batch_window_test> --gtest_filter=BatchWindow.${_test})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${_qel_gui_env};LC_ALL=C.UTF-8")
endforeach()

# The pictures of batch mode come from real scans of the driver.
target_sources(qelvox_gui_screenshots PRIVATE batch_screenshots.cpp)
