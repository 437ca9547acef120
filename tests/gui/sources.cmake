# The X-ray sources window: its spectra headless against the atomic-data
# library's Python bindings (data/source-spectra.txt, written by
# make_source_fixtures.py), the window itself in process under Xvfb.
qel_add_gtest(qelvox_gui_sources_model_test test_source_spectra.cpp)
target_link_libraries(qelvox_gui_sources_model_test PRIVATE qelvox_gui_model)
target_compile_definitions(qelvox_gui_sources_model_test PRIVATE
  QEL_SOURCE_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/data/source-spectra.txt")

find_program(QEL_XMLLINT xmllint REQUIRED)
add_executable(qelvox_gui_sources_window_test gui_test_main.cpp ${_qel_gui_harness} test_sources_window.cpp)
target_link_libraries(qelvox_gui_sources_window_test PRIVATE qelvox_gui_widgets GTest::gtest)
target_compile_definitions(qelvox_gui_sources_window_test PRIVATE QEL_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
  QEL_STAGE_DIR="${QEL_STAGE_DIR}" QEL_XMLLINT="${QEL_XMLLINT}")
set_target_properties(qelvox_gui_sources_window_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
add_dependencies(qelvox_gui_sources_window_test qelvox_gui_logo)

set(_qel_sources_window_tests
  GetFromSlitsWritesTheSlitsSolidAngle
  OkPushesOneStepWithSortedMergedLines
  AddingAnExistingLineIsRefusedAndTheWindowStays
  PageWithoutSpectrumRefusesOkAndExport
  ImageFilesOfEveryKind
  CancelStoresTheLastSettingsAndPage
  AboutTextsOpenTheirLinks)
foreach(_test ${_qel_sources_window_tests})
  set(_name "gui.SourcesWindow.${_test}")
  add_test(NAME ${_name}
    COMMAND ${QEL_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
      $<TARGET_FILE:qelvox_gui_sources_window_test> --gtest_filter=SourcesWindow.${_test})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${_qel_gui_env};LC_ALL=C.UTF-8")
endforeach()
target_sources(qelvox_gui_screenshots PRIVATE sources_screenshots.cpp)
