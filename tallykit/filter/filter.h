// Block rules from the service: events they name are not collected.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tallyer {

class EventFilter {
 public:
  // A rule equal to one already held is not added again: the same list
  // arrives with every accepted pack.
  void AddRule(bool is_block, std::vector<std::string> events);
  bool IsBlocked(const std::string& name);
  size_t rule_count();

 private:
  struct Rule {
    std::vector<std::string> events;
    bool is_block = false;
    bool operator==(const Rule&) const = default;
  };
  std::mutex mu_;
  std::vector<Rule> rules_;
};

}  // namespace tallyer
