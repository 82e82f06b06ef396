# Helpers shared by every component.
#
# mavu_library(<target> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [SOURCES ...])
#   A static library from every .cpp under src/ (or the given SOURCES), headers in include/.
# mavu_tests_per_dir(<prefix> DEPS ... [LABELS ...] [EXCLUDE ...])
#   One GoogleTest executable for the .cpp files directly in tests/ (<prefix>_tests) and one
#   per subfolder (<prefix>_<sub>_tests); folders named corpus, fixtures or data hold inputs,
#   and a folder named memory also carries the label memory.
# mavu_tests(<target> [DIR <subdir of tests>] DEPS ... [LABELS ...])
#   One GoogleTest executable, its tests listed by CTest when the tests run;
#   listed with its labels in <build>/test_targets.txt ("<target>|<label>,...").
# mavu_fuzz_dir(DEPS ...)
#   A libFuzzer target for every fuzz/fuzz_*.cpp with its seed folder fuzz/<name>_corpus/;
#   built only in the fuzz configuration (MAVU_FUZZ=ON).
# mavu_heavy_units(<target> <source>...)
#   Compiles those sources of <target> with its own flags in the job pool "heavy"
#   (an object library <target>_heavy; a pool is set per target only), made in
#   the top directory so that Ninja starts them first.
# mavu_asio_pch_target(), mavu_use_asio_pch(<target>...)
#   The shared precompiled header of Asio and the targets that use it (below).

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
  # These are the longest units of the build. Ninja starts the jobs that are
  # ready in the order of the build file, and CMake writes the top
  # directory's targets first: made there, they start at once instead of
  # finishing the build alone. The top directory must see the imported
  # targets the target links, so those made here become global.
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_property(made_here DIRECTORY PROPERTY IMPORTED_TARGETS)
  foreach(lib ${libs})
    if(lib IN_LIST made_here)
      set_property(TARGET ${lib} PROPERTY IMPORTED_GLOBAL TRUE)
    endif()
  endforeach()
  set(quoted)
  foreach(src ${ARGN})
    string(APPEND quoted " [[${src}]]")
  endforeach()
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _mavu_heavy_object [[${target}]]${quoted})")
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_heavy>)
endfunction()

function(_mavu_heavy_object target)
  add_library(${target}_heavy OBJECT ${ARGN})
  # The target's own flags and those its dependencies bring (their system
  # include folders stay system ones).
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set_property(TARGET ${target}_heavy PROPERTY ${prop} "$<TARGET_PROPERTY:${target},${prop}>")
  endforeach()
  target_link_libraries(${target}_heavy PRIVATE "$<TARGET_PROPERTY:${target},LINK_LIBRARIES>")
  set_property(TARGET ${target}_heavy PROPERTY JOB_POOL_COMPILE heavy)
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
  # The discovery hands its properties through three list expansions on the
  # way to the test file, and a plain list of labels came apart there into a
  # first label and stray property names: the separators go escaped for each
  # expansion, so a test keeps every label it has (the memory stage and the
  # TSan stage select by a second label).
  string(REPLACE ";" "\\\\\\\\\\\\\\;" escaped_labels "${ARG_LABELS}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${escaped_labels}" TIMEOUT ${MAVU_TEST_TIMEOUT})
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
        # A folder named memory holds tests that bound what comes back to the
        # system; scripts/test runs them again in a build without sanitizers.
        set(labels ${ARG_LABELS})
        if(name STREQUAL "memory")
          list(APPEND labels memory)
        endif()
        mavu_tests(${prefix}_${name}_tests DIR ${name} DEPS ${ARG_DEPS} LABELS ${labels})
      endif()
    endif()
  endforeach()
endfunction()

# clang 14 cannot compile coroutines under UBSan's function-type check
# ("Cannot represent a difference across sections"): in the fuzz
# configuration, code with coroutines runs without that one check and keeps
# the rest of UBSan.
function(mavu_fuzz_coroutines target)
  if(MAVU_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fno-sanitize=function)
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

# mavu_asio_pch_target()
#   The precompiled header of Asio with its coroutine support and the standard
#   headers around it (target mavu_asio_pch), which nearly every unit on the
#   runtime kit parses: parsing them took a few seconds of each such unit.
#   Made in the top directory before the components, so that Ninja, which
#   starts ready jobs in the order of the build file, builds it first.
# mavu_use_asio_pch(<target>...)
#   Those targets compile with it. Only targets that see mavu_rt's definitions
#   may take it (a header compiled under other macros is refused by g++ and
#   parsed again). Loading it costs about a second, so targets whose units
#   rarely include Asio stay without.
function(mavu_asio_pch_target)
  if(NOT MAVU_PCH)
    return()
  endif()
  add_library(mavu_asio_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/asio_pch.cpp)
  # mavu_rt's definitions (it takes this header itself, so it cannot be linked).
  target_compile_definitions(mavu_asio_pch PRIVATE $<TARGET_PROPERTY:mavu_rt,INTERFACE_COMPILE_DEFINITIONS>)
  target_precompile_headers(mavu_asio_pch PRIVATE
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
    <exception> <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
    <string_view> <thread> <unordered_map> <utility> <variant> <vector>
    <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp>
    <boost/asio/cancellation_signal.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
    <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
    <boost/asio/ip/udp.hpp> <boost/asio/post.hpp> <boost/asio/redirect_error.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
    <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>)
endfunction()

function(mavu_use_asio_pch)
  if(NOT TARGET mavu_asio_pch)
    return()
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM mavu_asio_pch)
    endif()
  endforeach()
endfunction()
