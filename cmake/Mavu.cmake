# Helpers shared by every component.
#
# mavu_library(<target> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [SOURCES ...])
#   A static library from every .cpp under src/ (or the given SOURCES), headers in include/.
# mavu_tests_per_dir(<prefix> DEPS ... [LABELS ...] [EXCLUDE ...])
#   One GoogleTest executable for the .cpp files directly in tests/ (<prefix>_tests) and one
#   per subfolder (<prefix>_<sub>_tests); folders named corpus, fixtures or data hold inputs.
# mavu_tests(<target> [DIR <subdir of tests>] DEPS ... [LABELS ...])
#   One GoogleTest executable, its tests listed by CTest when the tests run;
#   listed with its labels in <build>/test_targets.txt ("<target>|<label>,...").
# mavu_fuzz_dir(DEPS ...)
#   A libFuzzer target for every fuzz/fuzz_*.cpp with its seed folder fuzz/<name>_corpus/;
#   built only in the fuzz configuration (MAVU_FUZZ=ON).
# mavu_heavy_units(<target> <source>...)
#   Compiles those sources of <target> with its own flags in the job pool "heavy"
#   (an object library <target>_heavy; a pool is set per target only).

include(GoogleTest)

function(mavu_library target)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(mavu_heavy_units target)
  get_target_property(srcs ${target} SOURCES)
  list(REMOVE_ITEM srcs ${ARGN})
  set_property(TARGET ${target} PROPERTY SOURCES ${srcs})
  add_library(${target}_heavy OBJECT ${ARGN})
  # The target's own flags and those its dependencies bring (their system
  # include folders stay system ones).
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set_property(TARGET ${target}_heavy PROPERTY ${prop} "$<TARGET_PROPERTY:${target},${prop}>")
  endforeach()
  target_link_libraries(${target}_heavy PRIVATE "$<TARGET_PROPERTY:${target},LINK_LIBRARIES>")
  set_property(TARGET ${target}_heavy PROPERTY JOB_POOL_COMPILE heavy)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_heavy>)
endfunction()

function(mavu_tests target)
  if(NOT MAVU_TESTS OR MAVU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "DEPS;LABELS" ${ARGN})
  if(ARG_DIR)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE MAVU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Listed when the tests run, not at build time: a build never runs a test binary.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${MAVU_TEST_TIMEOUT})
  # scripts/test reads this list to build only the tests of some labels.
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  set_property(GLOBAL APPEND PROPERTY MAVU_TEST_TARGETS "${target}|${labels}")
endfunction()

function(mavu_tests_per_dir prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;EXCLUDE" ${ARGN})
  mavu_tests(${prefix}_tests DEPS ${ARG_DEPS} LABELS ${ARG_LABELS})
  file(GLOB subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
  foreach(sub ${subs})
    if(IS_DIRECTORY ${sub})
      get_filename_component(name ${sub} NAME)
      if(NOT name MATCHES "^(corpus|fixtures|data)$" AND NOT name IN_LIST ARG_EXCLUDE)
        mavu_tests(${prefix}_${name}_tests DIR ${name} DEPS ${ARG_DEPS} LABELS ${ARG_LABELS})
      endif()
    endif()
  endforeach()
endfunction()

# clang 14 cannot compile coroutines under UBSan ("Cannot represent a
# difference across sections"): in the fuzz configuration, code with
# coroutines runs under ASan and libFuzzer alone.
function(mavu_fuzz_coroutines target)
  if(MAVU_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

function(mavu_fuzz_dir)
  if(NOT MAVU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all ${name})
    # scripts/test reads this list, one "<target>|<seed folder>" per line.
    set_property(GLOBAL APPEND PROPERTY MAVU_FUZZ_TARGETS
      "${name}|${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}_corpus")
  endforeach()
endfunction()
