# The excitation editor, its text import and the geometry help: their plain
# rules headless, the windows in the program under Xvfb.
qel_add_gtest(qelvox_gui_excite_model_test test_energy_fields.cpp test_spectrum_import.cpp test_hotspots.cpp)
target_link_libraries(qelvox_gui_excite_model_test PRIVATE qelvox_gui_model)

qel_add_gui_window_test_program(qelvox_gui_excite_window_test test_energies_window.cpp test_geometry_help.cpp)

# One process and display per test: each builds the program's window afresh;
# the edit window and the import also under a locale with a decimal comma.
set(_qel_excite_window_tests
  Energies.EditWindowChecksEveryKeystrokeAndRefusesDuplicates
  Energies.ScaleDoublesExactlyTheSelectedRowsInTheSavedFile
  Energies.RemoveAndClearActOnTheirOwnTableAndUndoBringsRowsBack
  Energies.ImportAddsOrReplacesAsOneUndoStep
  GeometryHelp.PointerOverHotSpotsColoursRowsAndTheWindowManagerCloses
  GeometryHelp.EnlargingRescalesThePictureAndItsHotSpots
  GeometryHelp.EveryLabelLiesInsideItsHotSpot)
foreach(_test ${_qel_excite_window_tests})
  set(_locales "C.UTF-8")
  if(_test MATCHES "^Energies\\.(EditWindow|Import)")
    list(APPEND _locales "de_DE.UTF-8")
  endif()
  foreach(_locale ${_locales})
    set(_name "gui.${_test}.${_locale}")
    add_test(NAME ${_name}
      COMMAND ${QEL_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
        $<TARGET_FILE:qelvox_gui_excite_window_test> --gtest_filter=${_test})
    set_tests_properties(${_name} PROPERTIES TIMEOUT 240 ENVIRONMENT "${_qel_gui_env};LC_ALL=${_locale}")
  endforeach()
endforeach()

target_sources(qelvox_gui_screenshots PRIVATE excite_screenshots.cpp)
