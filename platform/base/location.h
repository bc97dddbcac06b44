#ifndef BASE_LOCATION_H_
#define BASE_LOCATION_H_

namespace base {

// Where a task was posted from. Only static strings are kept, so a Location
// is cheap to copy into every task.
class Location {
 public:
  constexpr Location() = default;
  constexpr Location(const char* function_name, const char* file_name = "",
                     int line_number = 0)
      : function_name_(function_name),
        file_name_(file_name),
        line_number_(line_number) {}

  static constexpr Location Current(const char* function_name,
                                    const char* file_name, int line_number) {
    return Location(function_name, file_name, line_number);
  }

  constexpr const char* function_name() const { return function_name_; }
  constexpr const char* file_name() const { return file_name_; }
  constexpr int line_number() const { return line_number_; }

 private:
  const char* function_name_ = "";
  const char* file_name_ = "";
  int line_number_ = 0;
};

}  // namespace base

#define FROM_HERE ::base::Location::Current(__func__, __FILE__, __LINE__)

#endif  // BASE_LOCATION_H_
