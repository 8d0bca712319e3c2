// Every hash table (and B-tree) of the program is one that a failed
// change leaves whole: the abseil tables the build uses are not (see
// graph/firm_hash_map.h: a growth that runs out of memory leaves a table
// that reads and frees past its memory, and an insertion whose entry fails
// to build leaves a slot taken by garbage), and memory can run out in any
// statement, algorithm or call. So the sources may name a plain table only
// where a rule below covers it, each with its reason; a new one anywhere
// else fails here, and is to be a FirmHashMap / FirmHashSet or to earn a
// rule.
//
// The scan reads every C++ file under src/ and python/src/ (comments and
// #include lines left out) for the names of table templates followed by
// "<", and counts them per file.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Kinds allowed wherever they appear.
struct KindRule {
  std::string kind;
  std::string reason;
};
const std::vector<KindRule> kKindRules = {
    {"std::unordered_map", "a standard table: an insertion or growth that fails has no effect (the standard's strong "
                           "guarantee), so a failed change leaves it whole"},
    {"std::unordered_set", "as std::unordered_map"},
    {"std::unordered_multimap", "as std::unordered_map"},
    {"std::unordered_multiset", "as std::unordered_map"},
};

// Plain tables allowed in one file, as many as named.
struct PlaceRule {
  std::string file;  // relative to the source root
  std::string kind;
  int count;  // -1: any number
  std::string reason;
};
const std::vector<PlaceRule> kPlaceRules = {
    {"src/graph/firm_hash_map.h", "absl::flat_hash_map", -1,
     "the firm tables themselves: never asked to grow, entries built before they go in"},
    {"src/graph/firm_hash_map.h", "absl::flat_hash_set", -1, "as above"},
    {"src/graph/storage/columnar.h", "absl::flat_hash_map", 1,
     "a column's sparse rows, which the rollback puts back after erasures without allocating: kept by the "
     "kept-room rule (graph/firm_hash_map.h: they grow only through grow_whole, insert only where the rule says "
     "no growth is needed), and entries copied before they go in"},
    {"src/query/eval/functions.cpp", "absl::flat_hash_map", 1,
     "the built-in function table: filled once, before any statement, and never changed"},
    {"src/index/manager.h", "absl::btree_map", 1,
     "a B-tree allocates each node before it moves entries into it, and is given only built keys to move (a "
     "move cannot fail); a split that runs out of memory after a new root was made leaves a root without keys "
     "over one child, a tree every read, insertion and erasure takes as it is"},
    {"src/index/manager.h", "absl::btree_set", 1, "as above (the keys a rollback kept, each copied before it goes in)"},
    {"src/index/manager.h", "absl::flat_hash_set", 1,
     "an index key's nodes beyond a short list, which the rollback puts back without allocating: kept by the "
     "kept-room rule (graph/firm_hash_map.h), as a column's sparse rows"},
};

// The table templates the scan looks for.
constexpr std::string_view kTables[] = {
    "flat_hash_map", "flat_hash_set", "node_hash_map",      "node_hash_set",      "btree_map",
    "btree_set",     "btree_multimap", "btree_multiset",    "raw_hash_set",       "unordered_map",
    "unordered_set", "unordered_multimap", "unordered_multiset"};

// The text without comments, string literals and #include lines.
std::string code_of(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  bool line_start = true;
  while (i < text.size()) {
    if (line_start) {
      size_t j = i;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (text.compare(j, 8, "#include") == 0) {
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      }
    }
    line_start = false;
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else if (text[i] == '"' || (text[i] == '\'' && i > 0 && !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
      // A raw string literal R"(...)" runs to its closing )".
      if (text[i] == '"' && i > 0 && text[i - 1] == 'R') {
        const size_t end = text.find(")\"", i);
        i = end == std::string::npos ? text.size() : end + 2;
        continue;
      }
      const char quote = text[i++];
      while (i < text.size() && text[i] != quote) i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else {
      if (text[i] == '\n') line_start = true;
      out += text[i++];
    }
  }
  return out;
}

// The tables the code names, each as its kind written in full
// ("absl::flat_hash_map": the standard ones under std::, the others under
// absl::): a template's name as a whole word followed by '<'.
std::vector<std::string> tables_in(const std::string& code) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::vector<std::string> kinds;
  for (size_t i = 0; i < code.size(); ++i) {
    if (i > 0 && word(code[i - 1])) continue;
    for (const std::string_view name : kTables) {
      if (code.compare(i, name.size(), name) != 0) continue;
      size_t j = i + name.size();
      if (j < code.size() && word(code[j])) continue;
      while (j < code.size() && std::isspace(static_cast<unsigned char>(code[j])) != 0) ++j;
      if (j < code.size() && code[j] == '<') {
        kinds.push_back((name.starts_with("unordered_") ? "std::" : "absl::") + std::string(name));
      }
    }
  }
  return kinds;
}

TEST(FirmTables, EveryPlainTableInTheSourcesHasARule) {
  const fs::path root = KESTRAVEL_SOURCE_ROOT;
  std::map<std::pair<std::string, std::string>, int> found;
  size_t files = 0;
  for (const char* dir : {"src", "python/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".cc")) continue;
      std::ifstream in(entry.path());
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::string code = code_of(buffer.str());
      const std::string file = fs::relative(entry.path(), root).generic_string();
      ++files;
      for (const std::string& kind : tables_in(code)) ++found[{file, kind}];
    }
  }
  ASSERT_GT(files, 100u) << "the sources were not found under " << root;
  for (const auto& [where, count] : found) {
    const auto& [file, kind] = where;
    bool covered = false;
    for (const KindRule& rule : kKindRules) covered = covered || rule.kind == kind;
    for (const PlaceRule& rule : kPlaceRules) {
      if (rule.file == file && rule.kind == kind) {
        if (rule.count >= 0) {
          EXPECT_EQ(count, rule.count) << file << " names " << kind << " " << count << " times, its rule "
                                       << rule.count << " (" << rule.reason << ")";
        }
        covered = true;
      }
    }
    EXPECT_TRUE(covered) << file << " names a plain " << kind << " (" << count
                         << " times): make it a FirmHashMap / FirmHashSet (graph/firm_hash_map.h), or give it a "
                            "rule here with the reason a failed change leaves it whole";
  }
  // A rule whose place no longer names its table goes too.
  for (const PlaceRule& rule : kPlaceRules) {
    EXPECT_TRUE(found.contains({rule.file, rule.kind})) << "the rule for " << rule.kind << " in " << rule.file
                                                        << " covers nothing";
  }
}

// The scan sees what it must: the kinds written in every way the sources
// may write them, and nothing in comments, strings or #include lines.
TEST(FirmTables, TheScanFindsTablesInCodeOnly) {
  const std::string text =
      "#include <absl/container/flat_hash_map.h>\n"
      "// absl::flat_hash_map<int, int> in a comment\n"
      "/* std::unordered_map<int, int> */\n"
      "const char* s = \"absl::node_hash_map<int, int>\";\n"
      "absl::flat_hash_set<int> a;\n"
      "using absl::btree_map;\n"
      "btree_map <int, int> b;\n"
      "std::unordered_multimap<int, int> c;\n"
      "char q = 'x'; absl::node_hash_map<int, int> d;\n";
  const std::string code = code_of(text);
  EXPECT_EQ(tables_in(code), (std::vector<std::string>{"absl::flat_hash_set", "absl::btree_map", "std::unordered_multimap",
                                             "absl::node_hash_map"}));
}

}  // namespace
