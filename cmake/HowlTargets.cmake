# Settings every target of this project gets.
#
# -ffp-contract=off: the signal path and the FFT follow a fixed order of
# floating-point operations to the bit; a fused multiply-add would round once
# where the code rounds twice.
#
# Warnings as errors only with HOWL_WARNINGS_AS_ERRORS (the presets and CI).
#
# -Wfunction-effects (Clang 20 and later): a function marked HOWL_NONBLOCKING
# (dsp/nonblocking.h) may call only functions that are nonblocking too.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Wfunction-effects HOWL_HAS_FUNCTION_EFFECTS_WARNING)
function(howl_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /fp:precise /fp:contract-
      $<$<BOOL:${HOWL_WARNINGS_AS_ERRORS}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -ffp-contract=off
      $<$<BOOL:${HOWL_WARNINGS_AS_ERRORS}>:-Werror>
      $<$<BOOL:${HOWL_HAS_FUNCTION_EFFECTS_WARNING}>:-Wfunction-effects>)
    # GCC's flow analysis sees through a sanitizer's instrumentation badly:
    # optimised, it reports std::regex's own states as maybe uninitialised.
    # The warning stays, as a warning, in sanitizer builds; the plain builds
    # keep it an error.
    if(HOWL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# GoogleTest's line for a skipped case; a CTest test whose output has it is
# reported as skipped.
set(HOWL_GTEST_SKIPPED "\\[  SKIPPED \\]")

# Which tests a build makes and registers: those with a label matching this
# regular expression, every test when empty. The sanitizer builds that run
# only some tests (see CMakePresets.json) build only those; the others stay
# targets outside "all".
set(HOWL_TEST_LABELS "" CACHE STRING
  "Build and register only the tests whose labels match this regular expression (empty: all)")

# Sets `out` to whether a test with `labels` is built and registered here.
function(howl_test_selected labels out)
  if(HOWL_TEST_LABELS STREQUAL "" OR "${labels}" MATCHES "${HOWL_TEST_LABELS}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The PipeWire quanta at which the tests that judge learning in real time run:
# 48 and 16 frames, at 16 only unsanitized (a sanitizer build on two cores
# does not keep 3000 cycles a second, and PipeWire's JACK library reports no
# lost cycles by which a test could judge; see tests/app and tests/tools).
set(HOWL_REALTIME_PIPEWIRE_QUANTA 48 16)
if(HOWL_SANITIZE)
  set(HOWL_REALTIME_PIPEWIRE_QUANTA 48)
endif()

# The launcher that gives a test its own X server and/or audio server
# (tests/support/own_servers.sh): an Xvfb for label "window", a JACK server
# for "jack", a PipeWire daemon at `quantum` frames a period for "pipewire"
# (the optional third argument, default 48); empty for other tests.
function(howl_server_launcher labels out)
  set(launcher "")
  set(quantum 48)
  if(ARGC GREATER 2 AND ARGV2)
    set(quantum ${ARGV2})
  endif()
  if(labels MATCHES "window|jack|pipewire")
    set(launcher "${PROJECT_SOURCE_DIR}/tests/support/own_servers.sh")
    if(labels MATCHES "window")
      list(APPEND launcher --x)
    endif()
    if(labels MATCHES "jack")
      list(APPEND launcher --jack)
    elseif(labels MATCHES "pipewire")
      list(APPEND launcher --pipewire ${quantum})
    endif()
    list(APPEND launcher --)
  endif()
  set(${out} "${launcher}" PARENT_SCOPE)
endfunction()

# howl_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [OWN_SERVERS]
#               [COST seconds])
# One GoogleTest executable registered with CTest. Labels: "concurrency"
# marks the tests the ThreadSanitizer run covers, "audio_path" those that
# drive what the audio thread runs (the RealtimeSanitizer run), "window"
# needs an X server, "jack" a JACK server and "pipewire" a PipeWire daemon. With OWN_SERVERS each case
# runs with servers of its own for those labels (tests/support/
# own_servers.sh), so it may run beside any other test; without it the test
# starts and stops the servers it needs itself (with shared memory of its
# own when it runs JACK servers). COST: about how long a case takes, for
# programs whose cases simulate for many seconds, so that a run with no
# measured costs yet starts them early rather than last. A case that calls
# GTEST_SKIP is reported by CTest as skipped, not passed.
function(howl_add_test)
  cmake_parse_arguments(T "OWN_SERVERS" "NAME;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  howl_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # gtest_discover_tests keeps only the first of several labels, so they
  # travel joined into one ("window,concurrency"); ctest -L takes a regular
  # expression, so -L concurrency still selects such a test.
  list(JOIN T_LABELS "," labels)
  howl_test_selected("${labels}" selected)
  if(NOT selected)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  set(properties SKIP_REGULAR_EXPRESSION "${HOWL_GTEST_SKIPPED}")
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  if(T_COST)
    list(APPEND properties COST ${T_COST})
  endif()
  # GoogleTest's discovery runs the cases through the target's emulator.
  if(T_OWN_SERVERS)
    howl_server_launcher("${labels}" launcher)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  elseif(labels MATCHES "jack")
    # Cases that start their JACK servers themselves still need shared
    # memory of their own (see own_servers.sh).
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/tests/support/own_servers.sh;--")
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# howl_add_server_test(NAME name [TARGET target] [CASES filter] LABELS ...
#                      [PIPEWIRE_QUANTUM frames] [PROPERTIES ...])
# Registers the test executable `target` (default: `name`) as one CTest test
# that runs its cases (those GoogleTest's `filter` selects, default all) in
# order, on servers of its own for its "window", "jack" and "pipewire"
# labels (a PipeWire daemon at PIPEWIRE_QUANTUM frames a period, default
# 48). For programs whose cases share a server and client names. PROPERTIES
# go to set_tests_properties.
function(howl_add_server_test)
  cmake_parse_arguments(T "" "NAME;TARGET;CASES;PIPEWIRE_QUANTUM" "LABELS;PROPERTIES" ${ARGN})
  if(NOT T_TARGET)
    set(T_TARGET ${T_NAME})
  endif()
  # Several tests may run one executable: it is built when any of them is
  # selected, whatever the order they are registered in.
  howl_test_selected("${T_LABELS}" selected)
  get_target_property(wanted ${T_TARGET} HOWL_TEST_SELECTED)
  if(NOT selected)
    if(NOT wanted)
      set_target_properties(${T_TARGET} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
    return()
  endif()
  set_target_properties(${T_TARGET} PROPERTIES HOWL_TEST_SELECTED TRUE EXCLUDE_FROM_ALL FALSE)
  howl_server_launcher("${T_LABELS}" launcher "${T_PIPEWIRE_QUANTUM}")
  set(filter "")
  if(T_CASES)
    set(filter "--gtest_filter=${T_CASES}")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${launcher} $<TARGET_FILE:${T_TARGET}> ${filter})
  # These run in real time and take little of the processors: started
  # first, they run beside the rest of the suite instead of alone at its
  # end. CTest's measured costs, once it has them, take over.
  set_tests_properties(${T_NAME} PROPERTIES COST 1000
    LABELS "${T_LABELS}" SKIP_REGULAR_EXPRESSION "${HOWL_GTEST_SKIPPED}" ${T_PROPERTIES})
endfunction()

# howl_add_benchmark(NAME name SOURCES ... [LIBS ...])
function(howl_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  howl_defaults(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
