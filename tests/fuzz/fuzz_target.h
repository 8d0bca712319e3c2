// What each fuzz target provides to the driver in fuzz_main.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Runs one input through the code under test. Must not crash, hang or leak.
// Returns 0, or non-zero when a check on the result fails: the driver then
// stops with the input and exits with a failure.
int kestravel_fuzz_one(const uint8_t* data, size_t size);
// Typical valid inputs that mutation starts from.
std::vector<std::string> kestravel_fuzz_seeds();
