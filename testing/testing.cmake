# OpenSSL for the TLS server and the test CA.
find_package(OpenSSL REQUIRED)
target_link_libraries(zc_testing PUBLIC OpenSSL::SSL OpenSSL::Crypto)

# The server's own tests drive it with libcurl; that target is made after
# this file is read, hence the deferred call.
find_package(CURL REQUIRED)
function(_zc_testing_link_curl)
  if(TARGET testing_tests)
    target_link_libraries(testing_tests PRIVATE CURL::libcurl)
  endif()
endfunction()
cmake_language(DEFER CALL _zc_testing_link_curl)
