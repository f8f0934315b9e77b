# Compiles one file that must not compile (CMakeLists.txt here). Exits with
# an error, which its WILL_FAIL test counts as passing, only when the
# compiler stopped with the expected diagnostic; a file that compiles, or
# fails for another reason, exits cleanly and so fails its test.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${COMPILER} @${FLAGS} -c ${SOURCE} -o ${OBJECT}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE ${OBJECT})
if(status EQUAL 0)
  message("${SOURCE} compiled, but must not")
elseif(NOT EXPECT)
  message("${SOURCE} names no \"// expect:\" diagnostic")
elseif(NOT out MATCHES "${EXPECT}")
  message("${SOURCE} did not compile, but not for the expected reason (${EXPECT}):\n${out}")
else()
  message(FATAL_ERROR "${SOURCE} stops the build as it should:\n${out}")
endif()
