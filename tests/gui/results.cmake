# The results page: its plain rules headless, the page itself in the
# program's window under Xvfb, on output files that qelvox writes on the
# test suite's small database.
qel_add_gtest(qelvox_gui_results_model_test test_results_model.cpp)
target_link_libraries(qelvox_gui_results_model_test PRIVATE qelvox_gui_model)

set(_qel_results_outputs ${CMAKE_CURRENT_BINARY_DIR}/results-outputs)
add_test(NAME gui.ResultsPage.outputs
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/make_result_outputs.sh ${QEL_STAGE_DIR}/bin/qelvox
    ${CMAKE_BINARY_DIR}/tests/qelvoxdata-test.h5 $<TARGET_FILE:qel_fast_precalculation>
    ${CMAKE_SOURCE_DIR}/examples/gold-film-synchrotron.qlvi ${_qel_results_outputs})
set_tests_properties(gui.ResultsPage.outputs PROPERTIES FIXTURES_REQUIRED test_database
  FIXTURES_SETUP results_outputs TIMEOUT 300)

qel_add_gui_window_test_program(qelvox_gui_results_window_test test_results_page.cpp controls_screenshots.cpp)
target_compile_definitions(qelvox_gui_results_window_test PRIVATE
  QEL_RESULTS_OUTPUTS="${_qel_results_outputs}"
  QEL_TEST_DATABASE="${CMAKE_BINARY_DIR}/tests/qelvoxdata-test.h5"
  QEL_FAST_PRECALCULATION="$<TARGET_FILE:qel_fast_precalculation>")
add_dependencies(qelvox_gui_results_window_test qelvox_driver qel_fast_precalculation)

set(_qel_results_window_tests
  SpectrumListRowsLabelsAndColours
  LineTableTotalsAndShowBoxes
  ZoomBoxesAndBottomLabels
  UnconvolutedSpectraShowOnlyTheCheckedOrders
  ExportAndPrintPages
  FailedLoadEmptiesThePage
  OutputFileOnTheCommandLine
  ARunOnTheControlsPageIsShownWithItsName
  PointerShowsEnergyChannelAndIntensityInsideThePlotOnly
  OpenOfOutputFilesFromTheMenu)
foreach(_test ${_qel_results_window_tests})
  set(_name "gui.ResultsPage.${_test}")
  add_test(NAME ${_name}
    COMMAND ${QEL_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
      $<TARGET_FILE:qelvox_gui_results_window_test> --gtest_filter=ResultsPage.${_test})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED "results_outputs;test_database"
    ENVIRONMENT "${_qel_gui_env};LC_ALL=C.UTF-8")
endforeach()
