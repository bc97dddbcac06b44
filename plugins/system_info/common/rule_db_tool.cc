// Makes a rule database file from its readable JSON source:
//   rule_db_tool <configuration folder holding the key> <source.json> <out.dat> [<key file> <member>]
// The source must parse as JSON; the output is the scrambled text.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "plugins/system_info/common/rule_db.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s <config folder> <source.json> <out.dat> [<key file> <member>]\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> key;
  bool have_key = argc == 6 ? zel::plugin::system_info::ReadRuleDbKey(argv[1], argv[4], argv[5], &key)
                            : zel::plugin::system_info::ReadRuleDbKey(argv[1], &key);
  if (!have_key) {
    std::fprintf(stderr, "no key in %s\n", argv[1]);
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in || base::ParseJsonText(text).is_discarded()) {
    std::fprintf(stderr, "%s is no JSON text\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  std::vector<uint8_t> out =
      zel::plugin::system_info::DescrambleBuffer(zel::plugin::system_info::BuildScrambleTable(key), bytes);
  std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return file ? 0 : 1;
}
