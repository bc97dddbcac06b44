# Shared helpers for every folder's CMakeLists.txt.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(PkgConfig REQUIRED)

option(ZC_LIBFUZZER "Link fuzz targets with libFuzzer (clang only)" OFF)
option(ZC_TSAN_ONLY "Register only the tests labelled tsan" OFF)

# libstdc++ 12 offers std::expected only when __cpp_concepts says 202002L;
# clang 16 implements what <expected> needs but still reports 201907L.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()

if(ZC_LIBFUZZER)
  set(ZC_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz_targets)
  file(REMOVE_RECURSE ${ZC_FUZZ_LIST})
  file(MAKE_DIRECTORY ${ZC_FUZZ_LIST})
  add_custom_target(zc_fuzz_all)
endif()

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

# zc_fuzz(name SOURCES ... [LIBS ...] [CORPUS dir] [SEEDS program])
# A libFuzzer target. Without libFuzzer it links a driver that replays the
# seed corpus, and that replay runs as a test. SEEDS names a program that
# writes the corpus into the folder given: run as the replay's fixture in the
# normal builds, and after each link in the fuzz preset, which runs no tests.
function(zc_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(ZC_LIBFUZZER)
    # The preset instruments every library (fuzzer-no-link, ASan, UBSan);
    # only the fuzz executables take libFuzzer's main.
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # scripts/fuzz reads one file per target naming its seed corpus.
    file(WRITE ${ZC_FUZZ_LIST}/${name} "${F_CORPUS}\n")
    add_dependencies(zc_fuzz_all ${name})
    if(F_SEEDS)
      add_dependencies(${name} ${F_SEEDS})
      add_custom_command(TARGET ${name} POST_BUILD COMMAND ${F_SEEDS} ${F_CORPUS} VERBATIM)
    endif()
  else()
    target_link_libraries(${name} PRIVATE zc_fuzz_driver)
    if(F_CORPUS AND NOT ZC_TSAN_ONLY)
      add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
      if(F_SEEDS)
        add_test(NAME ${name}_seeds COMMAND ${F_SEEDS} ${F_CORPUS})
        set_tests_properties(${name}_seeds PROPERTIES FIXTURES_SETUP ${name}_corpus)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}_corpus)
      endif()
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
