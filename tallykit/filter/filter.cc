/*
 * Keeps block rules in a list under one mutex and answers by linear search whether an event name
 * is blocked; matching is exact and case-sensitive.
 */
#include "tallykit/filter/filter.h"

#include <algorithm>

namespace tallyer {

void EventFilter::AddRule(bool is_block, std::vector<std::string> events) {
  Rule rule{std::move(events), is_block};
  std::lock_guard lk(mu_);
  if (std::find(rules_.begin(), rules_.end(), rule) != rules_.end()) return;
  rules_.push_back(std::move(rule));
}

bool EventFilter::IsBlocked(const std::string& name) {
  std::lock_guard lk(mu_);
  for (const auto& r : rules_) {
    // A rule with is_block false is held but blocks nothing.
    if (r.is_block && std::find(r.events.begin(), r.events.end(), name) != r.events.end()) return true;
  }
  return false;
}

size_t EventFilter::rule_count() {
  std::lock_guard lk(mu_);
  return rules_.size();
}

}  // namespace tallyer
