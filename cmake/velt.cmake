# Shared build rules: every subsystem folder is one static library whose
# sources are the folder's .cpp files; files ending in _test.cpp are the
# folder's tests and go into one test program per folder.

set(VELT_WARNINGS -Wall -Wextra)
# GCC 12 at -O3 reports overlapping copies inside std::string's own
# concatenation that cannot happen (a known false report of that release).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VELT_WARNINGS -Wno-restrict)
endif()
if(VELT_WERROR)
  list(APPEND VELT_WARNINGS -Werror)
endif()

# Engine code may take processor faults inside a scope frame; the fault
# handler throws, so every instruction that can fault must be able to unwind.
set(VELT_ENGINE_FLAGS -fnon-call-exceptions)

if(VELT_ASAN)
  set(VELT_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${VELT_SAN_FLAGS})
  add_link_options(${VELT_SAN_FLAGS})
  add_compile_definitions(VELT_ASAN=1)
  # The sanitizer build checks our own invariants too.
  add_compile_options(-UNDEBUG)
endif()

function(velt_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELT_WARNINGS} ${VELT_ENGINE_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# velt_tests(<test program> <libraries...>): the folder's *_test.cpp files,
# run under the engine-thread test main; each test is its own CTest case.
function(velt_tests name)
  if(NOT VELT_TESTS)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_compile_options(${name} PRIVATE ${VELT_WARNINGS} ${VELT_ENGINE_FLAGS})
  target_link_libraries(${name} PRIVATE velt_test_main velt_program_options ${ARGN} GTest::gtest GTest::gmock)
  target_link_options(${name} PRIVATE -rdynamic)
  # The staging root of the system applications, whose 0AD dictionary built
  # roots take. The checkout and the programs the tests start are found at run
  # time (core/testing/test_paths.h).
  add_dependencies(${name} velt_sysapps)
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELT_TEST_BIN_DIR=${PROJECT_BINARY_DIR};VELT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
