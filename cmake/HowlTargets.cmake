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
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# GoogleTest's line for a skipped case; a CTest test whose output has it is
# reported as skipped.
set(HOWL_GTEST_SKIPPED "\\[  SKIPPED \\]")

# howl_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable registered with CTest. Label "concurrency" marks
# the tests the ThreadSanitizer run covers; "window" needs an X server,
# "jack" a running JACK server; tests with either run one at a time. A case
# that calls GTEST_SKIP is reported by CTest as skipped, not passed.
function(howl_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  howl_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # gtest_discover_tests keeps only the first of several labels, so they
  # travel joined into one ("window,concurrency"); ctest -L takes a regular
  # expression, so -L concurrency still selects such a test.
  list(JOIN T_LABELS "," labels)
  # Tests on the real X and JACK servers run one at a time: windows, key
  # events and JACK clients of two tests must not meet.
  set(properties SKIP_REGULAR_EXPRESSION "${HOWL_GTEST_SKIPPED}")
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  if(labels MATCHES "window|jack")
    list(APPEND properties RESOURCE_LOCK real_servers)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# howl_add_benchmark(NAME name SOURCES ... [LIBS ...])
function(howl_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  howl_defaults(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
