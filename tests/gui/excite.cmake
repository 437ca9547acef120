# The excitation editor, its text import and the geometry help: their plain
# rules headless, the windows in the program under Xvfb.
qel_add_gtest(qelvox_gui_excite_model_test test_energy_fields.cpp test_spectrum_import.cpp test_hotspots.cpp)
target_link_libraries(qelvox_gui_excite_model_test PRIVATE qelvox_gui_model)
