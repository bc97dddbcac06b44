// Dotted version texts such as "1.10.0.12".
#ifndef BASE_VERSION_H_
#define BASE_VERSION_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class Version {
 public:
  // An invalid version.
  Version() = default;
  // One or more decimal components separated by '.', each fitting in 32
  // bits; anything else (signs, blanks, empty components) is invalid.
  explicit Version(std::string_view version);
  explicit Version(std::vector<uint32_t> components);

  bool IsValid() const { return !components_.empty(); }
  const std::vector<uint32_t>& components() const { return components_; }

  // <0, 0, >0; missing components count as 0, so "1.2" equals "1.2.0".
  // Invalid versions sort before valid ones.
  int CompareTo(const Version& other) const;

  // Components joined with '.', "invalid" for an invalid version.
  std::string GetString() const;

  friend bool operator==(const Version& a, const Version& b) {
    return a.CompareTo(b) == 0;
  }
  friend std::strong_ordering operator<=>(const Version& a,
                                          const Version& b) {
    return a.CompareTo(b) <=> 0;
  }

 private:
  std::vector<uint32_t> components_;
};

}  // namespace base

#endif  // BASE_VERSION_H_
