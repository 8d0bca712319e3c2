/*
 * Pins down how query values compare, hash, copy, move and bind to names. Strict equality, key
 * equality and loose equality are tested apart, because they disagree on purpose: keys treat NaNs
 * as one value, and the loose form lets 1 match 1.0 and a text match a boolean. The larger tests
 * run over tables or generated cases and attach the case to each failure message. The record tests
 * compare rows with a plain list of name and value pairs, and the lifetime tests assign values of
 * differing kinds over one another.
 */
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "eval/eval_test_util.h"
#include "query/eval/value.h"

namespace kestravel {
namespace {

using namespace kestravel::testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Node labelled(uint64_t id, std::initializer_list<const char*> labels) {
  Node n(NodeId{id});
  for (const char* l : labels) n.add_label(Label(l));
  return n;
}

TEST(ValueEquality, Table) {
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool equal;
  };
  // This node carries a property while the bare Node(5) in the table does not, so the row that
  // calls them equal shows that equality goes by id and ignores the record's content.
  Node five(NodeId{5});
  five.set_property("x", PropertyValue(1));
  std::vector<Case> cases = {
      {"Node(5) = NodeRef(5)", Value::node(five), Value::node_ref(NodeId{5}), true},
      {"Node(5) = Node(5) with other record", Value::node(five), Value::node(Node(NodeId{5})), true},
      {"NodeRef(5) <> NodeRef(6)", Value::node_ref(NodeId{5}), Value::node_ref(NodeId{6}), false},
      {"Edge(3) = EdgeRef(3)", Value::edge(Edge(EdgeId{3}, NodeId{1}, NodeId{2}, EdgeType("A"))),
       Value::edge_ref(EdgeId{3}, NodeId{7}, NodeId{8}, EdgeType("B")), true},
      {"NodeRef(3) <> EdgeRef(3)", Value::node_ref(NodeId{3}),
       Value::edge_ref(EdgeId{3}, NodeId{1}, NodeId{2}, EdgeType("R")), false},
      // Null is one value, whichever form an operation made.
      {"Property(Null) = Value::Null", PNull(), VNull(), true},
      {"Value::Null = Value::Null", VNull(), VNull(), true},
      {"Property(Null) = Property(Null)", PNull(), PNull(), true},
      {"NaN <> NaN", F(kNaN), F(kNaN), false},
      {"0.0 = -0.0", F(0.0), F(-0.0), true},
      {"1 <> 1.0 (strict)", I(1), F(1.0), false},
      {"1 day <> 86400 s", Dur(0, 1, 0), Dur(0, 0, 86400), false},
      {"paths equal", Value::path({NodeId{1}, NodeId{2}}, {EdgeId{4}}),
       Value::path({NodeId{1}, NodeId{2}}, {EdgeId{4}}), true},
      {"paths differ in edges", Value::path({NodeId{1}}, {EdgeId{4}}), Value::path({NodeId{1}}, {EdgeId{5}}),
       false},
      {"path <> null", Value::path({}, {}), VNull(), false},
      {"arrays", Arr({1, "a"}), Arr({1, "a"}), true},
  };
  // Each row is compared in both directions, so a new row need not be listed twice.
  for (const auto& c : cases) {
    EXPECT_EQ(Value::eq(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(Value::eq(c.b, c.a), c.equal) << c.name << " (reversed)";
    // Equal values must hash alike, or a hash container would miss them. Unequal rows are not
    // checked here, since a collision between them is legal.
    if (c.equal) {
      EXPECT_EQ(c.a.hash_value(), c.b.hash_value()) << c.name;
    }
  }
  // Distinct groups hash apart even for the same id.
  EXPECT_NE(Value::node_ref(NodeId{3}).hash_value(),
            Value::edge_ref(EdgeId{3}, NodeId{1}, NodeId{2}, EdgeType("R")).hash_value());
  EXPECT_NE(PNull().hash_value(), I(0).hash_value());
  // Both forms of null order alike, below every property value.
  EXPECT_EQ(Value::cmp(PNull(), VNull()), std::weak_ordering::equivalent);
  // Minus infinity is the lowest float, so a null that sorts below it sorts below the other floats
  // too.
  EXPECT_EQ(Value::cmp(VNull(), F(-kInf)), std::weak_ordering::less);
}

TEST(ValueEquality, CopiesAreIndependentSnapshots) {
  Node n(NodeId{1});
  n.set_property("a", PropertyValue(1));
  Value v = Value::node(n);
  Value copy = v.clone();
  // The record now holds 2, while both the value and its clone must still read 1, as each was made
  // before this change.
  n.set_property("a", PropertyValue(2));  // the original record changes later
  EXPECT_EQ(*copy.as_node().node->get_property("a"), PropertyValue(1));
  EXPECT_EQ(*v.as_node().node->get_property("a"), PropertyValue(1));
}

// Grouping and de-duplication on NaN keys terminate and keep the hash
// containers consistent: as keys, all NaNs are one value.
TEST(ValueEquality, NaNKeysInHashContainers) {
  absl::flat_hash_map<Value, int, ValueHash, ValueEq> groups;
  std::unordered_map<Value, int, ValueHash, ValueEq> std_groups;
  absl::flat_hash_set<std::vector<Value>, ValueListHash, ValueListEq> rows;
  // Negation flips the sign bit, so the two NaNs differ in their bytes. A hash taken from the raw
  // bytes would put them in separate groups.
  double negative_nan = -kNaN;
  for (int i = 0; i < 2000; ++i) {
    // Odd rounds use one NaN and even rounds the other, 1,000 times each; a single group must
    // collect all 2000.
    groups[F(i % 2 ? kNaN : negative_nan)] += 1;
    std_groups[F(kNaN)] += 1;
    rows.insert({F(kNaN), I(1)});
    // Here the NaNs sit inside an array and a vector, so the key rule has to reach into nested
    // values and not just the top level.
    rows.insert({Arr({PropertyValue(kNaN)}), Vec({std::nanf("")})});
    // Over i = 0 to 1999 the remainder 0 comes up 667 times (0, 3, ... 1998), which is the count
    // expected below.
    groups[I(i % 3)] += 1;
  }
  // One NaN group plus the integers 0, 1 and 2. The size is read before the lookups below because
  // operator[] inserts a key it does not find.
  EXPECT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[F(kNaN)], 2000);
  EXPECT_EQ(std_groups.size(), 1u);
  // Each round inserts the same two rows, so 4000 insertions leave two.
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(groups[I(0)], 667);
  // Zero keys: 0.0 and -0.0 are one key; so are the two forms of null.
  groups[F(0.0)] = 1;
  // The sum reaches 2 only if this lands on the entry that 0.0 made; as separate keys they would
  // hold 1 each.
  groups[F(-0.0)] += 1;
  groups[PNull()] = 1;
  groups[VNull()] += 1;
  EXPECT_EQ(groups[F(0.0)], 2);
  EXPECT_EQ(groups[VNull()], 2);
  // The four earlier groups plus float zero and null. Integer 0 keeps its own group beside 0.0,
  // because keys stay strict about type.
  EXPECT_EQ(groups.size(), 6u);
  // Key equality matches Value::eq apart from NaN.
  EXPECT_TRUE(key_eq(Value::node(Node(NodeId{2})), Value::node_ref(NodeId{2})));
  EXPECT_FALSE(key_eq(I(1), F(1.0)));
  EXPECT_TRUE(key_eq(PNull(), VNull()));
}

TEST(LooseEquality, Table) {
  struct Case {
    const char* name;
    PropertyValue a;
    PropertyValue b;
    bool equal;
  };
  // Unlike the strict table, each row is checked in the order written only, so a case that matters
  // both ways needs two rows. The large integers guard against comparing through a conversion to
  // double: 9007199254740993 would round to 9007199254740992, and the int64 maximum would round up
  // to 2^63, making both rows wrongly equal. A text matches a boolean only when it spells true or
  // false in whatever case, without trimming; 'yes' therefore equals neither.
  std::vector<Case> cases = {
      {"1 = 1.0", 1, 1.0, true},
      {"1.0 = 1", 1.0, 1, true},
      {"1 = 1.5", 1, 1.5, false},
      {"2^53+1 = 2^53 as float (exact, no rounding)", int64_t{9007199254740993}, 9007199254740992.0, false},
      {"2^53 = 2^53 as float", int64_t{9007199254740992}, 9007199254740992.0, true},
      {"max = 2^63 as float", std::numeric_limits<int64_t>::max(), 9223372036854775808.0, false},
      {"0 = -0.0", 0, -0.0, true},
      {"1 = NaN", 1, kNaN, false},
      {"1 = DateTime(1)", 1, DateTime{1}, true},
      {"DateTime(2) = 1", DateTime{2}, 1, false},
      {"'TRUE' = true", "TRUE", true, true},
      {"true = 'true'", true, "true", true},
      {"'False' = false", "False", false, true},
      {"'false' = true", "false", true, false},
      {"'yes' = true", "yes", true, false},
      {"'yes' = false", "yes", false, false},
      {"'TRUE ' = true", "TRUE ", true, false},
      {"'1' = 1", "1", 1, false},
      {"null = null", PropertyValue(), PropertyValue(), true},
      {"null = 0", PropertyValue(), 0, false},
      {"'a' = 'a'", "a", "a", true},
      {"[1] = [1.0] (strict inside lists)", PropertyValue::Array{1}, PropertyValue::Array{1.0}, false},
      {"Duration 1 day = 86400 s", Duration{0, 1, 0, 0}, Duration{0, 0, 86400, 0}, false},
      {"NaN = NaN", kNaN, kNaN, false},
  };
  for (const auto& c : cases) EXPECT_EQ(loose_eq(c.a, c.b), c.equal) << c.name;
}

TEST(LooseEquality, NonAsciiTextIsLowerCasedFully) {
  // A non-ASCII text never lower-cases to "true", but must not fail either.
  EXPECT_FALSE(loose_eq(PropertyValue("TRU\xC3\x89"), PropertyValue(true)));
  // Two-byte letters change case along with the ASCII one between them: C3 89 becomes C3 A9 and T
  // becomes t.
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  // Upper-casing can lengthen a text, as the sharp s becomes two letters. The literal is split
  // before "e" because a hex escape takes in every hex digit that follows, and e is one.
  EXPECT_EQ(unicode_upper("stra\xC3\x9F" "e"), "STRASSE");
}

TEST(NodeHasLabels, Table) {
  const Node node = labelled(1, {"Person", "Admin"});
  const NodeLabels& set = node.labels();
  std::vector<Value> none;
  // Asking for no labels holds for any node.
  EXPECT_TRUE(node_has_labels(none, set));
  std::vector<Value> person = {S("Person")};
  EXPECT_TRUE(node_has_labels(person, set));
  std::vector<Value> both = {S("Person"), S("Admin")};
  EXPECT_TRUE(node_has_labels(both, set));
  // One label present is not enough; every one asked for must be on the node.
  std::vector<Value> missing = {S("Person"), S("Robot")};
  EXPECT_FALSE(node_has_labels(missing, set));
  // A null or a non-text argument gives false and not an error.
  std::vector<Value> null_arg = {PNull()};
  EXPECT_FALSE(node_has_labels(null_arg, set));
  std::vector<Value> int_arg = {I(1)};
  EXPECT_FALSE(node_has_labels(int_arg, set));
  std::vector<Value> case_differs = {S("person")};
  EXPECT_FALSE(node_has_labels(case_differs, set));
}

TEST(ExecutionErrorText, DisplayAndDebug) {
  EXPECT_EQ(ExecutionError::variable_not_found("x").to_string(), "Variable not found: x");
  EXPECT_EQ(ExecutionError::runtime("Division by zero").to_string(), "Runtime error: Division by zero");
  EXPECT_EQ(ExecutionError::type("AND requires booleans").to_string(), "Type error: AND requires booleans");
  EXPECT_EQ(ExecutionError::planning("p").to_string(), "Planning error: p");
  EXPECT_EQ(ExecutionError::graph(std::string("Node 3 not found")).to_string(),
            "Graph error: Node 3 not found");
  EXPECT_EQ(ExecutionError::runtime("x").fmt_debug(), "RuntimeError(\"x\")");
  EXPECT_EQ(ExecutionError::variable_not_found("n").fmt_debug(), "VariableNotFound(\"n\")");
  // Pins the numeric code, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(ExecutionError::Kind::VariableNotFound), 4);
}

TEST(RecordBindings, InsertReplaceGet) {
  Record r;
  EXPECT_EQ(r.get("n"), nullptr);
  r.insert("n", I(1));
  // A second insert under the same name replaces the value, so the size stays 1.
  r.insert("n", S("two"));
  // An ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(r.get("n"), nullptr);
  EXPECT_TRUE(SameValue(*r.get("n"), S("two")));
  EXPECT_EQ(r.size(), 1u);
  Record copy = r;
  // Binding a new name in the copy must not show up in the original.
  copy.insert("m", I(3));
  EXPECT_EQ(r.get("m"), nullptr);
}

// Rows of layouts from none to more slots than a row holds in itself, some
// slots bound and some not, plain values or not: a copy, a move, a copy
// assigned and a move assigned each hold exactly the bindings of the
// original (a model of name to value); the bytes a copy reads stay within
// the row.
TEST(RecordBindings, CopiesAndMovesOfEverySlotCountKeepEveryBinding) {
  // The bound is inclusive and one past kInlineSlots, so the last round has one slot too many to
  // fit in the row itself.
  for (uint32_t slots = 0; slots <= Record::kInlineSlots + 1; ++slots) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE(::testing::Message() << slots << " slots, pattern " << pattern);
      auto layout = std::make_shared<SlotLayout>();
      for (uint32_t i = 0; i < slots; ++i) layout->add(absl::StrCat("v", i));
      Record row(layout);
      std::vector<std::pair<std::string, Value>> model;
      for (uint32_t i = 0; i < slots; ++i) {
        // Pattern 0 binds every slot, 1 every other one, 2 only the last,
        // 3 every slot and a text (not plain) in the first.
        const bool bound = pattern == 0 || pattern == 3 || (pattern == 1 && i % 2 == 0) || (pattern == 2 && i + 1 == slots);
        if (!bound) continue;
        // The 40-character text stands for a value that is not plain; the integers start at 1000
        // and differ by slot, so a value that ended up in the wrong slot shows.
        Value v = pattern == 3 && i == 0 ? S(std::string(40, 'x')) : I(1000 + i);
        row.insert(absl::StrCat("v", i), v);
        model.emplace_back(absl::StrCat("v", i), std::move(v));
      }
      EXPECT_LE(row.bytes_read_by_copy(), sizeof(Record));
      // Walks every slot of the layout, not just the bound ones, so a binding that appears from
      // nowhere fails as well as a lost one. The ASSERT inside leaves only this lambda, and the
      // test goes on with its next check.
      auto check = [&](const Record& r, const char* how) {
        EXPECT_EQ(r.size(), model.size()) << how;
        for (uint32_t i = 0; i < slots; ++i) {
          const std::string name = absl::StrCat("v", i);
          auto it = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == name; });
          const Value* got = r.get(name);
          if (it == model.end()) {
            EXPECT_EQ(got, nullptr) << how << " " << name;
          } else {
            ASSERT_NE(got, nullptr) << how << " " << name;
            EXPECT_TRUE(SameValue(*got, it->second)) << how << " " << name;
          }
        }
      };
      Record copy = row;
      check(copy, "copy");
      Record assigned(layout);
      assigned = copy;
      check(assigned, "copy assigned");
      // From here `copy` is moved from and not read again; `moved` meets the same end two steps
      // later.
      Record moved = std::move(copy);
      check(moved, "move");
      Record move_assigned(layout);
      move_assigned = std::move(moved);
      check(move_assigned, "move assigned");
      // Checked last, to show that none of the copies and moves above disturbed the row they came
      // from.
      check(row, "original");
    }
  }
}

TEST(ValueKinds, Codes) {
  // These numbers are pinned as codes, so inserting or reordering a kind fails here.
  EXPECT_EQ(static_cast<int>(Value::node_ref(NodeId{1}).kind()), 1);
  EXPECT_EQ(static_cast<int>(I(1).kind()), 4);
  EXPECT_EQ(static_cast<int>(Value::path({}, {}).kind()), 5);
  EXPECT_EQ(static_cast<int>(VNull().kind()), 6);
  EXPECT_TRUE(PNull().is_null());
  EXPECT_TRUE(VNull().is_null());
  EXPECT_FALSE(Value::node_ref(NodeId{1}).is_null());
}

// One value of every kind, the owning ones with payloads on the heap.
std::vector<Value> one_of_each_kind() {
  std::vector<Value> values;
  values.push_back(Value::node(Node(NodeId{4})));
  values.push_back(Value::node_ref(NodeId{5}));
  values.push_back(Value::edge(Edge(EdgeId{6}, NodeId{1}, NodeId{2}, EdgeType("R"))));
  values.push_back(Value::edge_ref(EdgeId{7}, NodeId{1}, NodeId{2}, EdgeType("KNOWS")));
  values.push_back(I(8));
  values.push_back(S("a text far too long to be held in place"));
  values.push_back(Value::path({NodeId{1}, NodeId{2}}, {EdgeId{3}}));
  values.push_back(VNull());
  values.push_back(Value::list({Value::node_ref(NodeId{9}), S("a long text held on the heap, once more")}));
  values.push_back(Value::map({{"k", Value::node_ref(NodeId{10})}}));
  return values;
}

// Copies, moves and both assignments between every pair of kinds give the
// source's value; the sanitizer build checks that nothing leaks or is
// released twice.
TEST(ValueLifetime, CopyMoveAndAssignAcrossKinds) {
  const std::vector<Value> values = one_of_each_kind();
  for (const Value& from : values) {
    Value copy(from);
    EXPECT_TRUE(SameValue(copy, from)) << from.fmt_debug();
    Value moved(std::move(copy));
    EXPECT_TRUE(SameValue(moved, from)) << from.fmt_debug();
    // Every value is overwritten by every other, itself included, so each kind of old payload is
    // released in favour of each kind of new one.
    for (const Value& before : values) {
      Value assigned(before);
      assigned = from;
      EXPECT_TRUE(SameValue(assigned, from)) << before.fmt_debug() << " := " << from.fmt_debug();
      Value taken(before);
      // `from` is const and serves later rounds, so the move takes from a fresh copy.
      Value source(from);
      taken = std::move(source);
      EXPECT_TRUE(SameValue(taken, from)) << before.fmt_debug() << " := " << from.fmt_debug();
    }
  }
}

// A value assigned a part of itself keeps the part.
TEST(ValueLifetime, AssignedAPartOfItself) {
  Value list = Value::list({Value::node_ref(NodeId{9}), S("a long text held on the heap, once more")});
  // The right side refers into storage the list itself holds. Assignment must secure the element
  // before letting go of the old content, or it would read freed memory.
  list = list.as_list()[1];
  EXPECT_TRUE(SameValue(list, S("a long text held on the heap, once more")));
  Value map = Value::map({{"k", Value::list({Value::node_ref(NodeId{3})})}});
  // The same hazard through move assignment, with a list as the part kept and a map as the value
  // replaced.
  map = std::move(map.as_map()[0].second);
  EXPECT_TRUE(SameValue(map, Value::list({Value::node_ref(NodeId{3})})));
}

}  // namespace
}  // namespace kestravel
