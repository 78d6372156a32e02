# Runs one of the guide's programs for CTest: the program must end with
# STATUS (default 0) and its output must contain the text of EXPECT_FILE
# (when given). CMD holds the command line with "|" between arguments.
string(REPLACE "|" ";" cmd "${CMD}")
execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT DEFINED STATUS)
  set(STATUS 0)
endif()
if(NOT rc STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}")
endif()
if(EXPECT_FILE)
  file(READ "${EXPECT_FILE}" expect)
  string(FIND "${out}${err}" "${expect}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the output lacks:\n${expect}")
  endif()
endif()
