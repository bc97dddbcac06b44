# Extra targets of base's file, string and JSON helpers; included from
# platform/base/CMakeLists.txt.
zc_fuzz(json_reader_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/json_reader_fuzzer.cc
  LIBS zc_base
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/json_corpus)
