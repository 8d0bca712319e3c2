/*
 * Parses one valid and one invalid statement with parse_cypher and prints the tree and the error
 * text.
 */
#include <gtest/gtest.h>
#include "query/grammar/parser.h"
using namespace kestravel;
TEST(Smoke, Basic) {
  auto t = parse_cypher("MATCH (n) RETURN n");
  ASSERT_TRUE(t.has_value()) << t.error().to_string();
  std::cout << t->dump() << "\n";
  auto e = parse_cypher("MATCH (n) RETURN n;;");
  ASSERT_FALSE(e.has_value());
  std::cout << e.error().to_string() << "\n";
}
