# The layer tables, the layer clipboard and the layer editor: the plain
# parts headless, the windows in the running program under Xvfb.
qel_add_gtest(qelvox_gui_layers_model_test test_layer_clipboard.cpp test_reference_layer.cpp test_layer_mixing.cpp)
target_link_libraries(qelvox_gui_layers_model_test PRIVATE qelvox_gui_model)

qel_add_gui_window_test_program(qelvox_gui_layers_window_test test_layer_windows.cpp)
find_program(QEL_XCLIP xclip REQUIRED)

# One process and display per test; xclip is the display's second client.
foreach(_test
    LayerTables.ACopiedLayerIsReadByASecondClientAsItsPackedBytes
    LayerTables.HostileBytesFromAnotherClientAddNoRow
    LayerTables.APasteIntoAnEmptySampleBecomesTheReference
    LayerEditor.NistWaterKeepsTheThicknessAndTheDensitySurvivesAWeightEdit
    LayerEditor.CancelChangesNothingAndPushesNothing
    LayerEditor.InvalidCompoundAndWeightKeepOkOff
    LayerTables.EditControlsFollowTheFocusAndActOnTheFocusedWidget
    LayerEditor.AddToCatalogStoresTheStrippedNameAndTheCatalogueOffersIt
    LayerTables.RightClickSelectsTheRowAndItsMenuRemovesItAsBackspaceDoes
    Dialogs.ResponseLookupFindsTheButtonOfAnIdOrNone)
  set(_name "gui.${_test}")
  add_test(NAME ${_name}
    COMMAND ${QEL_XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:qelvox_gui_layers_window_test>
      --gtest_filter=${_test})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 240 ENVIRONMENT "${_qel_gui_env};LC_ALL=C.UTF-8")
endforeach()

# The layer editor's pictures.
target_sources(qelvox_gui_screenshots PRIVATE layers_screenshots.cpp)
