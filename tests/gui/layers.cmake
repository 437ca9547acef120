# The layer tables, the layer clipboard and the layer editor: the plain
# parts headless, the windows in the running program under Xvfb.
qel_add_gtest(qelvox_gui_layers_model_test test_layer_clipboard.cpp test_reference_layer.cpp test_layer_mixing.cpp)
target_link_libraries(qelvox_gui_layers_model_test PRIVATE qelvox_gui_model)
