# Batch mode: its plain rules headless, the runner, set-up and archive plot
# in the program's window under Xvfb with the fake driver, and one scan
# with the real driver on the test database.
qel_add_gtest(qelvox_gui_batch_model_test test_batch_model.cpp)
target_link_libraries(qelvox_gui_batch_model_test PRIVATE qelvox_gui_model)
target_compile_definitions(qelvox_gui_batch_model_test PRIVATE QEL_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
