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

# mold links the large test programs in a fraction of the default linker's
# time; without it the default linker links.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold VELT_HAVE_MOLD)
if(VELT_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Engine code may take processor faults inside a scope frame; the fault
# handler throws, so every instruction that can fault must be able to unwind.
set(VELT_ENGINE_FLAGS -fnon-call-exceptions)

# Debug information with GCC's variable-location tracking off: tracking
# assignments through optimised code multiplies the compile time of the large
# test files (fourfold under the sanitizers) for locations gdb rarely needs;
# lines, types and frames stay complete.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-fno-var-tracking-assignments>)
endif()
# RelWithDebInfo builds carry line tables only (-g1): the sanitizers' reports,
# crash backtraces and profilers still name each frame's function, file and
# line, while the types and variables, which only a debugger reads, no longer
# cost compile and link time (a Debug build has them all).
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)

if(VELT_ASAN)
  set(VELT_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  # The sanitizers' own advice: -O1 keeps the checks' reports exact and the
  # tests fast, and compiles in about half the time of -O2. (Options given here
  # come after the build type's -O2, so they win.)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-O1)
  endif()
  add_compile_options(${VELT_SAN_FLAGS})
  add_link_options(${VELT_SAN_FLAGS})
  # The sanitizer build's programs are position-dependent: a position-
  # independent test program starts by relocating close to a million
  # pointers (the sanitizers' descriptions of every global and check),
  # writing every page of its data, which took half of each test process's
  # start. Its libraries stay position-independent, and so do the other
  # builds' programs, which start in a few milliseconds.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  add_compile_definitions(VELT_ASAN=1)
  # The sanitizer build checks our own invariants too.
  add_compile_options(-UNDEBUG)
endif()

# The engine libraries share one precompiled header of the standard and core
# headers most of their files include, compiled once a build tree with their
# flags (velt_engine_pch, core/CMakeLists.txt). GCC 12 does not exempt
# std::string's code inlined from a precompiled header from its warnings: at
# -O2 a file building a std::string by concatenation the optimiser can see
# through may meet its known false bounds reports there (a constant written
# whole does not), and at -O3 they come in many files, so that a Release
# build with that compiler compiles without the header unless asked.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VELT_ASAN)
  set(_engine_pch_default OFF)
else()
  set(_engine_pch_default ON)
endif()
option(VELT_ENGINE_PCH "Engine libraries share a precompiled header" ${_engine_pch_default})


# The test programs share one precompiled header of GoogleTest and the
# standard headers most test files include, compiled once a build tree with
# the test code's own flags (velt_test_pch, core/CMakeLists.txt; see
# velt_test_code_optimisation). Without it each unity batch parses them
# once; through it the optimised tree's test objects took 13 per cent less
# CPU time and the sanitizer tree's 11 per cent less.
option(VELT_PCH "Test programs share a precompiled GoogleTest header" ON)
# (The fuzz builds, whose targets take flags of their own, go without it, as
# they go without the engine's.)
function(velt_test_pch target)
  if(VELT_TESTS AND VELT_PCH AND NOT VELT_FUZZ)
    target_precompile_headers(${target} REUSE_FROM velt_test_pch)
  endif()
endfunction()

# Unity builds: a test program's files are compiled VELT_UNITY_BATCH at a time
# as one translation unit, so that GoogleTest's and the engine's headers and
# their templates are parsed and compiled once a batch instead of once a file;
# the engine libraries' files likewise, VELT_ENGINE_UNITY_BATCH at a time
# (velt_library). A file whose file-scope names clash with another's in its
# batch is compiled alone: it has SKIP_UNITY_BUILD_INCLUSION set
# (VELT_UNITY_ALONE in velt_tests, VELT_ENGINE_ALONE in velt_library). The batches are written here rather than by CMake's own unity
# build, whose batch files include each file by its absolute path: those paths
# would reach the compiler cache's hash and the objects, so that a second
# checkout would compile every batch again. Ours include each file by its path
# in the checkout, through the checkout's include directory. -DVELT_UNITY=OFF
# compiles every file alone (a change to one file then recompiles that file
# only).
option(VELT_UNITY "Test programs and engine libraries compile their files in unity batches" ON)
set(VELT_UNITY_BATCH 16 CACHE STRING "Files in one unity batch of a test program")
function(velt_unity target)
  if(NOT VELT_UNITY)
    return()
  endif()
  # Optional: the batch size (VELT_UNITY_BATCH unless given) and the batch
  # files' stem ("batch" unless given: test code's batches are named so,
  # velt_test_code_optimisation).
  set(_batch_size ${VELT_UNITY_BATCH})
  set(_stem batch)
  if(ARGC GREATER 1)
    set(_batch_size ${ARGV1})
  endif()
  if(ARGC GREATER 2)
    set(_stem ${ARGV2})
  endif()
  get_target_property(_srcs ${target} SOURCES)
  set(_files)
  foreach(_s IN LISTS _srcs)
    get_source_file_property(_alone ${_s} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT _alone AND _s MATCHES "\\.cpp$")
      list(APPEND _files ${_s})
    endif()
  endforeach()
  # As few batches as VELT_UNITY_BATCH allows, their sizes differing by one
  # file at most: a last batch of a few files would parse the headers once
  # more for little, and the largest batch sets how long its program waits.
  list(LENGTH _files _left)
  math(EXPR _count "(${_left} + ${_batch_size} - 1) / ${_batch_size}")
  set(_batches)
  set(_n 0)
  while(_left GREATER 0)
    math(EXPR _size "(${_left} + ${_count} - ${_n} - 1) / (${_count} - ${_n})")
    math(EXPR _left "${_left} - ${_size}")
    list(SUBLIST _files 0 ${_size} _batch)
    if(_left GREATER 0)
      list(SUBLIST _files ${_size} -1 _files)
    endif()
    if(_size GREATER 1)
      set(_text)
      set(_k 0)
      foreach(_s IN LISTS _batch)
        cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE _abs)
        cmake_path(RELATIVE_PATH _abs BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _rel)
        # Most engine files name their module for the error log in a
        # file-scope kModule of their own: within a batch each file's is
        # renamed by a macro around its inclusion. A file that only uses its
        # folder's shared kModule (a header's) keeps the name. (A file that
        # starts to define one needs a new configure to build in a batch.)
        file(STRINGS ${_abs} _own_module REGEX "kModule(\\[\\])? *=")
        if(_own_module)
          string(APPEND _text "#define kModule kModule_${_stem}${_n}_${_k}\n#include \"${_rel}\"\n#undef kModule\n")
        else()
          string(APPEND _text "#include \"${_rel}\"\n")
        endif()
        math(EXPR _k "${_k} + 1")
      endforeach()
      set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity/${_stem}_${_n}.cpp)
      # Written only when its text changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${_file} CONTENT "// Generated: one unity batch of ${target}.\n${_text}")
      set_source_files_properties(${_batch} PROPERTIES HEADER_FILE_ONLY ON)
      list(APPEND _batches ${_file})
    endif()
    math(EXPR _n "${_n} + 1")
  endwhile()
  target_sources(${target} PRIVATE ${_batches})
  # GCC takes every file a batch includes for a header and warns of a test
  # class deriving from a fixture of an anonymous namespace, as if another
  # file could include it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# velt_library(<library> <libraries...>): the folder's engine files, in unity
# batches of VELT_ENGINE_UNITY_BATCH files (velt_unity), through the engine's
# precompiled header still: cold, the libraries compiled in about 30 per cent
# less CPU time than file by file in both trees of the test command, and
# without the header in about 30 per cent more than with it. A file whose
# file-scope names clash with another's of its folder (or that leaves macros
# of its own defined) is compiled alone: the folder names it in
# VELT_ENGINE_ALONE before. The fuzz targets compile some engine files on
# their own in the same folders, so that a fuzz build compiles the libraries
# file by file.
set(VELT_ENGINE_UNITY_BATCH 16 CACHE STRING "Files in one unity batch of an engine library")
function(velt_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(_f ${VELT_ENGINE_ALONE})
    set_source_files_properties(${_f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELT_WARNINGS} ${VELT_ENGINE_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARGN})
  if(VELT_ENGINE_PCH AND NOT VELT_FUZZ)
    target_precompile_headers(${name} REUSE_FROM velt_engine_pch)
  endif()
  if(NOT VELT_FUZZ)
    velt_unity(${name} ${VELT_ENGINE_UNITY_BATCH} unit)
  endif()
endfunction()

# Test code (the *_test.cpp files, their unity batches and the testing/ kits
# and helper programs) is compiled at -Og in every optimised build type
# (test files under the sanitizers at -O0, below): it
# is GoogleTest's macros and fixtures, not hot code, and compiles in about
# half the time of -O1 or -O2, under the sanitizers as without them. The
# engine's libraries and programs, the benchmarks and the fuzz targets keep
# their build type's optimisation. At -Og GCC inlines only functions called
# once, and then takes each output buffer a test hands to the engine through
# a ref32 (an out-of-line call with a const pointer) for a read of unset
# memory: that one warning is left to the engine's own builds there. Called
# once, after every folder is added: it marks the test sources of every
# target in the tree.
function(velt_test_code_optimisation)
  if(NOT VELT_TESTS)
    return()
  endif()
  set(_opt -Og)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND _opt -Wno-maybe-uninitialized)
  endif()
  # Under the sanitizers test code keeps the address checks (its stack
  # buffers handed to the engine keep their guards) but not the
  # undefined-behaviour checks, which cost a third of its compile time and
  # guard only the tests' own arithmetic; the engine keeps both. (At -O0 it
  # compiled a quarter faster again, but the sanitizer tree's test run took
  # about two minutes longer on two cores, which every warm run pays.)
  if(VELT_ASAN)
    list(APPEND _opt -fno-sanitize=undefined)
  endif()
  # Under the sanitizers the test files (not the kits, which do the tests'
  # heavy lifting) are compiled at -O0: their objects took about a quarter
  # less time. All of them at -O0, the test run took about 6 per cent more
  # CPU time, nearly all of it in the few files whose own loops do the work
  # (models checked against standard containers, every day of the
  # calendar): those files are named in their folder's VELT_TEST_OPTIMISED
  # and compiled alone at -Og, without the test programs' precompiled
  # header, which holds only for -O0, and the run takes about 2 per cent more.
  set(_test_opt ${_opt})
  if(VELT_ASAN)
    list(TRANSFORM _test_opt REPLACE "^-Og$" "-O0")
  endif()
  # The test programs' precompiled header is compiled from a source CMake
  # generates, which the marks below do not reach: the header target takes
  # the test code's flags itself. (Compiled with the engine's, its inline
  # functions kept the engine's optimisation and checks in every test object
  # that read it, which then compiled slower than parsing the headers.)
  if(TARGET velt_test_pch)
    target_compile_options(velt_test_pch PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${_test_opt}>")
  endif()
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(_srcs ${_t} SOURCES)
      # A target that reads the test programs' precompiled header compiles
      # its kit files at the test files' level too, the header's own.
      get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
      set(_test_srcs)
      set(_kit_srcs)
      foreach(_s IN LISTS _srcs)
        cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${_dir} OUTPUT_VARIABLE _abs)
        if(_abs MATCHES "(_test\\.cpp|/testing/[^/]+\\.cpp|_unity/batch_[0-9]+\\.cpp)$")
          # Once a file, though several targets of one folder compile it.
          get_property(_marked SOURCE ${_abs} TARGET_DIRECTORY ${_t} PROPERTY COMPILE_OPTIONS)
          get_property(_kept SOURCE ${_abs} TARGET_DIRECTORY ${_t} PROPERTY VELT_TEST_OPTIMISED)
          if(_marked MATCHES "-O[g0]")
            # marked already
          elseif(_kept OR (_abs MATCHES "(/testing/[^/]+|_testing_unity/batch_[0-9]+)\\.cpp$"
                           AND NOT _reuse STREQUAL "velt_test_pch" AND NOT _t STREQUAL "velt_test_pch"))
            list(APPEND _kit_srcs ${_abs})
          else()
            list(APPEND _test_srcs ${_abs})
          endif()
        endif()
      endforeach()
      if(_test_srcs)
        set_property(SOURCE ${_test_srcs} TARGET_DIRECTORY ${_t} APPEND
                     PROPERTY COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:${_test_opt}>")
      endif()
      if(_kit_srcs)
        set_property(SOURCE ${_kit_srcs} TARGET_DIRECTORY ${_t} APPEND
                     PROPERTY COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:${_opt}>")
      endif()
    endforeach()
  endwhile()
endfunction()

# velt_tests(<test program> <libraries...>): the folder's *_test.cpp files,
# run under the engine-thread test main; each test is its own CTest case,
# with the further test properties VELT_TESTS_PROPERTIES names.
function(velt_tests name)
  if(NOT VELT_TESTS)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  # Test files another program runs too (VELT_TESTS_SHARED, names in the
  # folder) are compiled once, into the object library <name>_shared.
  set(_shared ${VELT_TESTS_SHARED})
  list(TRANSFORM _shared PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(_shared)
    list(REMOVE_ITEM _tests ${_shared})
  endif()
  # Files that are compiled alone (VELT_UNITY_ALONE, names in the folder).
  foreach(_f ${VELT_UNITY_ALONE})
    set_source_files_properties(${_f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  # Files whose own loops do their tests' work keep -Og under the sanitizers
  # (VELT_TEST_OPTIMISED, names in the folder; velt_test_code_optimisation):
  # alone, without the precompiled header of the test files' -O0.
  if(VELT_ASAN)
    foreach(_f ${VELT_TEST_OPTIMISED})
      set_source_files_properties(${_f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON
                                                   VELT_TEST_OPTIMISED ON)
    endforeach()
  endif()
  add_executable(${name} ${_tests})
  target_compile_options(${name} PRIVATE ${VELT_WARNINGS} ${VELT_ENGINE_FLAGS})
  target_link_libraries(${name} PRIVATE velt_test_main velt_program_options ${ARGN} GTest::gtest GTest::gmock)
  target_link_options(${name} PRIVATE -rdynamic)
  velt_test_pch(${name})
  velt_unity(${name})
  if(_shared)
    add_library(${name}_shared OBJECT ${_shared})
    target_compile_options(${name}_shared PRIVATE ${VELT_WARNINGS} ${VELT_ENGINE_FLAGS})
    target_link_libraries(${name}_shared PRIVATE velt_test_main ${ARGN} GTest::gtest GTest::gmock)
    velt_test_pch(${name}_shared)
    velt_unity(${name}_shared)
    target_link_libraries(${name} PRIVATE ${name}_shared)
  endif()
  # The staging root of the system applications, whose 0AD dictionary built
  # roots take. The checkout and the programs the tests start are found at run
  # time (core/testing/test_paths.h).
  add_dependencies(${name} velt_sysapps)
  # The compilers' fixture applications, whose files the tests that build
  # on them copy (compile/testing/velt_fixture_root.cpp).
  if(TARGET velt_fixture_app)
    add_dependencies(${name} velt_fixture_app)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${VELT_TESTS_PROPERTIES}
               ENVIRONMENT "VELT_TEST_BIN_DIR=${PROJECT_BINARY_DIR};VELT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # The known long tests' costs, once the folder's tests are discovered.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/cmake/velt_test_costs.cmake)
endfunction()
