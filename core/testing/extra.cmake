# Helper programs and the shared library that the core tests start or load
# (core/testing/test_paths.h names them).
if(NOT VELT_TESTS)
  return()
endif()

add_executable(velt_echo_args testing/echo_args.cpp)
target_compile_options(velt_echo_args PRIVATE ${VELT_WARNINGS})

add_executable(velt_core_helper testing/core_helper.cpp)
target_compile_options(velt_core_helper PRIVATE ${VELT_WARNINGS} ${VELT_ENGINE_FLAGS})
target_link_libraries(velt_core_helper PRIVATE velt_core velt_program_options)
target_link_options(velt_core_helper PRIVATE -rdynamic)

add_library(velt_calltest SHARED testing/calltest_lib.cpp)
target_compile_options(velt_calltest PRIVATE ${VELT_WARNINGS})

# veltutil too: a dump test sends it the dump signal.
add_dependencies(velt_core_tests velt_echo_args velt_core_helper velt_calltest veltutil)
