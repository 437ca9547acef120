# Runs PROGRAM and passes when it ends with status 1 after writing exactly
# the expected line on standard error and nothing on standard output.
execute_process(COMMAND ${PROGRAM}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "Internal error: String too long for stringF2C\n")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status}, expected 1\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT err STREQUAL expected)
  message(FATAL_ERROR "standard error was:\n${err}\nexpected:\n${expected}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "unexpected output: ${out}")
endif()
