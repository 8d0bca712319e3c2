/*
 * Prints the plan tree, columns, row count and resulting graph of statements read from the file
 * that the EXPLORE environment variable names, one per line, and is skipped when the variable is
 * unset. Each statement runs on a fresh store with the same small graph, and no output is compared
 * with expected text.
 */
#include "write_planning_support.h"
#include <cstdlib>
#include <fstream>
namespace kestravel::write_test {
TEST(Explore, Print) {
  const char* file = std::getenv("EXPLORE");
  if (!file) GTEST_SKIP();
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    GraphStore store;
    store.property_indexes()->create_index("A", "v"); store.property_indexes()->create_unique_constraint("U", "id");
    (void)execute("CREATE (:A {v: 1}), (:A {v: 2}), (:B {v: 3})", store);
    auto planned = plan_text(line, store);
    std::cout << "Q: " << line << "\n";
    if (!planned) { std::cout << "  ERR " << planned.error().to_string() << "\n"; continue; }
    std::cout << "  T " << tree(planned->root->describe()) << "\n  C";
    for (auto& c : planned->columns) std::cout << " " << c;
    std::cout << " W=" << planned->writes << "\n";
    auto rows = run(*planned, store);
    // A failed run does not skip the rest: the graph is still printed, which shows what the
    // statement left behind.
    if (!rows) { std::cout << "  RUNERR " << rows.error().to_string() << "\n"; }
    else std::cout << "  rows " << rows->size() << "\n";
    std::cout << graph_text(store);
  }
}
}
