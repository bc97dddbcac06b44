#ifndef ZC_TESTING_GZIP_H_
#define ZC_TESTING_GZIP_H_

#include <string>
#include <string_view>

namespace zc::testing {

// The text as one gzip member, as logrotate leaves a compressed log.
std::string Gzip(std::string_view text);

}  // namespace zc::testing

#endif  // ZC_TESTING_GZIP_H_
