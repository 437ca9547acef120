# The X-ray sources window: its spectra headless against the atomic-data
# library's Python bindings (data/source-spectra.txt, written by
# make_source_fixtures.py), the window itself in process under Xvfb.
qel_add_gtest(qelvox_gui_sources_model_test test_source_spectra.cpp)
target_link_libraries(qelvox_gui_sources_model_test PRIVATE qelvox_gui_model)
target_compile_definitions(qelvox_gui_sources_model_test PRIVATE
  QEL_SOURCE_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/data/source-spectra.txt")

find_program(QEL_XMLLINT xmllint REQUIRED)
qel_add_gui_window_test_program(qelvox_gui_sources_window_test test_sources_window.cpp)
target_compile_definitions(qelvox_gui_sources_window_test PRIVATE QEL_XMLLINT="${QEL_XMLLINT}")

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
