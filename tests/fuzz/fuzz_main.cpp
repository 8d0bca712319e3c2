// Driver for the fuzz targets: feeds kestravel_fuzz_one random inputs and
// mutations of its seed corpus. Built with the sanitizers, so a crash, an
// out-of-bounds access or undefined behaviour stops the run with a report.
//
//   <target>_fuzz --runs N --seed S [--max-len L]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace {

std::string mutate(std::string s, std::mt19937_64& rng, const std::vector<std::string>& seeds,
                   size_t max_len) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  int steps = 1 + static_cast<int>(pick(6));
  for (int i = 0; i < steps; ++i) {
    switch (pick(7)) {
      case 0:  // flip a byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:  // insert a random byte
        s.insert(s.begin() + static_cast<long>(pick(s.size() + 1)), static_cast<char>(rng()));
        break;
      case 2:  // delete a range
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<size_t>(8, s.size() - at)));
        }
        break;
      case 3: {  // splice in a piece of another seed
        const std::string& o = seeds[pick(seeds.size())];
        if (!o.empty()) {
          size_t at = pick(o.size());
          size_t len = 1 + pick(o.size() - at);
          s.insert(pick(s.size() + 1), o.substr(at, len));
        }
        break;
      }
      case 4: {  // duplicate a range (grows nesting)
        if (!s.empty()) {
          size_t at = pick(s.size());
          size_t len = 1 + pick(std::min<size_t>(32, s.size() - at));
          s.insert(at, s.substr(at, len));
        }
        break;
      }
      case 5: {  // printable ASCII byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(32 + pick(95));
        break;
      }
      default: {  // interesting bytes
        static const char* tokens[] = {"(", ")", "[", "]", "{", "}", "'", "\"", "\\", ":", ",",
                                       "-", ">", "<", "*", "..", "$", "`", "/*", "//", "\n", "\xc2\xad",
                                       "\xe2\x80\x94", "\xff", "0", "1e999", "-9223372036854775808"};
        s.insert(pick(s.size() + 1), tokens[pick(sizeof tokens / sizeof *tokens)]);
        break;
      }
    }
  }
  if (s.size() > max_len) s.resize(max_len);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t runs = 10000, seed = 1;
  size_t max_len = 4096;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--max-len")) max_len = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::vector<std::string> seeds = kestravel_fuzz_seeds();
  if (seeds.empty()) seeds.push_back("");
  std::mt19937_64 rng(seed);
  std::vector<std::string> pool = seeds;
  for (uint64_t r = 0; r < runs; ++r) {
    std::string input;
    if (rng() % 16 == 0) {
      input.resize(rng() % 64);
      for (auto& c : input) c = static_cast<char>(rng());
    } else {
      input = mutate(pool[rng() % pool.size()], rng, seeds, max_len);
    }
    if (kestravel_fuzz_one(reinterpret_cast<const uint8_t*>(input.data()), input.size()) != 0) {
      // A target reports a broken check by returning non-zero.
      std::string shown;
      for (unsigned char c : input) {
        char hex[5];
        std::snprintf(hex, sizeof hex, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02x", c);
        shown += hex;
      }
      std::fprintf(stderr, "fuzz: input %llu (seed %llu) failed a check: \"%s\"\n",
                   static_cast<unsigned long long>(r), static_cast<unsigned long long>(seed), shown.c_str());
      return 1;
    }
    if (pool.size() < 4096 && rng() % 8 == 0) pool.push_back(std::move(input));
  }
  std::printf("fuzz: %llu inputs, seed %llu: no failure\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(seed));
  return 0;
}
