// Helpers shared by the grammar tests.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "query/grammar/parser.h"

namespace kestravel::grammar_test {

// Counts matches at every depth, nested ones included.
inline std::size_t count_rule(const MatchTree& t, Rule r) {
  std::size_t k = 0;
  for (const MatchNode& n : t.nodes()) k += n.rule == r;
  return k;
}

// Takes the first hit in node order, where parents precede children, so an outer match wins over a
// nested one. The result points into `t`.
inline std::optional<MatchRef> find_rule(const MatchTree& t, Rule r) {
  for (std::uint32_t i = 0; i < t.nodes().size(); ++i)
    if (t.nodes()[i].rule == r) return MatchRef(&t, i);
  return std::nullopt;
}

// Goes one level down, so grandchildren are left out.
inline std::vector<Rule> child_rules(MatchRef n) {
  std::vector<Rule> out;
  for (MatchRef c : n.children()) out.push_back(c.rule());
  return out;
}

inline std::string names(const std::vector<Rule>& rules) {
  std::string out;
  for (Rule r : rules) {
    if (!out.empty()) out += ' ';
    out += rule_name(r);
  }
  return out;
}

}  // namespace kestravel::grammar_test
