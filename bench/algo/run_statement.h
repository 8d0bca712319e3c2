// Runs one statement through the query engine for the algorithm
// benchmarks, stopping the program with the statement's error.
#pragma once

#include <cstdlib>
#include <iostream>
#include <string>

#include "query/engine/engine.h"

namespace kestravel::bench {

inline void run_statement(const QueryEngine& engine, const GraphStore& store, const std::string& text) {
  auto result = engine.execute(text, store);
  if (!result) {
    std::cerr << text << ": " << result.error().to_string() << "\n";
    std::exit(1);
  }
}

}  // namespace kestravel::bench
