# asio uses thread fences, which the thread sanitizer cannot model; its
# warning about that would fire in every user of the loop headers.
if(CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
  target_compile_options(zc_base PUBLIC -Wno-tsan)
endif()
