# Helpers shared by every component.
#
# mavu_library(<target> [DIR <subdir of src>] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#   A static library from every .cpp under src/ (or src/<DIR>/), headers in include/.
# mavu_tests(<target> [DIR <subdir of tests>] DEPS ... [LABELS ...])
#   One GoogleTest executable from the .cpp files directly in tests/ (or tests/<DIR>/),
#   registered with CTest test by test.
# mavu_fuzz(<target> SOURCES ... DEPS ...)
#   A libFuzzer target; built only in the fuzz configuration (MAVU_FUZZ=ON).

function(mavu_library target)
  cmake_parse_arguments(ARG "" "DIR" "PUBLIC_DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES OR "SOURCES" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    set(srcs ${ARG_SOURCES})
  elseif(ARG_DIR)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${ARG_DIR}/*.cpp)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  if(NOT srcs)
    # A component whose sources are still to come builds as an empty library.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(mavu_tests target)
  if(NOT MAVU_TESTS OR MAVU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "DEPS;LABELS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  elseif(ARG_DIR)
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
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

function(mavu_fuzz target)
  if(NOT MAVU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${target})
  # The seed corpus sits beside the target's source as <target>_corpus/.
  set_property(GLOBAL APPEND PROPERTY MAVU_FUZZ_TARGETS "${target}|${ARG_CORPUS}")
endfunction()

include(GoogleTest)

# One test executable per subdirectory of tests/ (tests/<sub>/ -> <prefix>_<sub>_tests)
# and one for the .cpp files directly in tests/ (<prefix>_tests).
# EXCLUDE names subdirectories that get their own mavu_tests() call.
function(mavu_tests_per_dir prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  mavu_tests(${prefix}_tests DEPS ${ARG_DEPS})
  file(GLOB subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
  foreach(sub ${subs})
    if(IS_DIRECTORY ${sub})
      get_filename_component(name ${sub} NAME)
      if(NOT name MATCHES "corpus|fixtures|data" AND NOT name IN_LIST ARG_EXCLUDE)
        mavu_tests(${prefix}_${name}_tests DIR ${name} DEPS ${ARG_DEPS})
      endif()
    endif()
  endforeach()
endfunction()
