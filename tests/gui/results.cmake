# The results page: its plain rules headless, the page itself in the
# program's window under Xvfb, on output files that qelvox writes on the
# test suite's small database.
qel_add_gtest(qelvox_gui_results_model_test test_results_model.cpp)
target_link_libraries(qelvox_gui_results_model_test PRIVATE qelvox_gui_model)
