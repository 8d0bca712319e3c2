// Checks, after writes, that everything the store derives from its records
// agrees with them (store_invariants.h says what is compared). Each
// disagreement is reported as a test failure naming the entity and key
// concerned.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../shared/store_invariants.h"

namespace kestravel::testing {

// `keys`: property keys whose columns are checked also on entities that do
// not hold them (keys written and later removed), besides every key held.
inline void expect_store_consistent(const GraphStore& store,
                                    const std::vector<std::string>& keys = {}) {
  for (const std::string& problem : store_problems(store, keys)) ADD_FAILURE() << problem;
}

}  // namespace kestravel::testing
