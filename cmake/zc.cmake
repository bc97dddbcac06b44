# Shared helpers for every folder's CMakeLists.txt.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(PkgConfig REQUIRED)

option(ZC_LIBFUZZER "Link fuzz targets with libFuzzer (clang only)" OFF)
option(ZC_TSAN_ONLY "Register only the tests labelled tsan" OFF)

# zc_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...])
# One gtest executable, registered with CTest under its own name.
function(zc_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zc_testing_main GTest::gtest GTest::gmock Threads::Threads)
  if(ZC_TSAN_ONLY AND NOT "tsan" IN_LIST T_LABELS)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TZ=UTC;${T_ENV}"
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT})
endfunction()

# zc_fuzz(name SOURCES ... [LIBS ...] [CORPUS dir])
# A libFuzzer target. Without libFuzzer it links a driver that replays the
# seed corpus, and that replay runs as a test.
function(zc_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(ZC_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_link_libraries(${name} PRIVATE zc_fuzz_driver)
    if(F_CORPUS AND NOT ZC_TSAN_ONLY)
      add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
    endif()
  endif()
endfunction()

# zc_bench(name SOURCES ... [LIBS ...]): built with the suite, run by hand.
function(zc_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
