# OpenSSL for the TLS server and the test CA.
find_package(OpenSSL REQUIRED)
target_link_libraries(zc_testing PUBLIC OpenSSL::SSL OpenSSL::Crypto)
# zlib for the gzip writer of compressed log fixtures.
find_package(ZLIB REQUIRED)
target_link_libraries(zc_testing PUBLIC ZLIB::ZLIB)

# The server's own tests drive it with libcurl; that target is made after
# this file is read, hence the deferred call.
find_package(CURL REQUIRED)
function(_zc_testing_link_curl)
  if(TARGET testing_tests)
    target_link_libraries(testing_tests PRIVATE CURL::libcurl)
  endif()
endfunction()
cmake_language(DEFER CALL _zc_testing_link_curl)

# X11 input and pixel helpers, apart so that Xlib reaches only the tests
# that drive a real window.
pkg_check_modules(ZC_TESTING_X11_DEPS REQUIRED IMPORTED_TARGET x11 cairo)
add_library(zc_testing_x11 STATIC ${CMAKE_CURRENT_SOURCE_DIR}/x11_input.cc)
target_include_directories(zc_testing_x11 PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zc_testing_x11 PUBLIC PkgConfig::ZC_TESTING_X11_DEPS)

# main of test programs that run in a network namespace of their own
# (netns.h); an object library, so its main replaces the usual one.
add_library(zc_testing_netns_main OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/netns_gtest_main.cc)
target_link_libraries(zc_testing_netns_main PUBLIC zc_testing GTest::gtest GTest::gmock)

# The namespace helper against the real kernel.
zc_test(netns_tests
  SOURCES netns/netns_smoke_test.cc
  LIBS zc_testing_netns_main zc_testing zc_net zc_win_net)
