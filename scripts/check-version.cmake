# Fails unless every place that states a version states the build's one:
# the tool, the pkg-config file, the CMake package and the library files.
# Run by CTest: cmake -DVERSION= -DSOVERSION= -DTOOL= -DLIB= -DBUILD= -P this
function(expect what got want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what}: '${got}', the build's version gives '${want}'")
  endif()
endfunction()

execute_process(COMMAND ${TOOL} --version OUTPUT_VARIABLE out RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
expect("ostrel --version exit status" "${rc}" "0")
expect("ostrel --version" "${out}" "ostrel ${VERSION}")

file(STRINGS ${BUILD}/ostrel.pc pc REGEX "^Version:")
expect("ostrel.pc" "${pc}" "Version: ${VERSION}")

include(${BUILD}/OstrelConfigVersion.cmake)
expect("OstrelConfigVersion.cmake" "${PACKAGE_VERSION}" "${VERSION}")

get_filename_component(lib ${LIB} NAME)
expect("library file" "${lib}" "libostrel.so.${VERSION}")
get_filename_component(dir ${LIB} DIRECTORY)
if(NOT EXISTS ${dir}/libostrel.so.${SOVERSION})
  message(FATAL_ERROR "no libostrel.so.${SOVERSION} beside ${lib}")
endif()
message(STATUS "version ${VERSION} everywhere (soname libostrel.so.${SOVERSION})")
