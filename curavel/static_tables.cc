/*
 * Compares the machine's two names with the tables in the header, manufacturer first, and stops at
 * the first hit. Empty names match nothing, as no table entry is empty.
 */
#include "curavel/static_tables.h"
#include "base/json_text.h"
#include "base/string_util.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace curavel {

bool IsVirtualDesktop(std::string_view manufacturer, std::string_view product_name) {
  for (std::string_view name : VdiManufacturerNames)
    if (base::EqualsCaseInsensitiveASCII(manufacturer, name)) return true;
  for (std::string_view name : VdiProductNames)
    if (base::FindCaseInsensitiveASCII(product_name, name) != std::string_view::npos) return true;
  return false;
}

}  // namespace curavel
