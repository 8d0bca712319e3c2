// Random expression trees, built from the input bytes, evaluated against a
// small store and row in every evaluation mode. The trees include list
// comprehensions, list predicates, reduce, existence subqueries and pattern
// comprehensions (fixed and variable-length steps over a graph with a cycle
// and a self-loop), nested in one another. Checks that nothing crashes
// or hangs, that the predicate agrees with the expression's value, and that
// every result is a usable key (equal to itself, hashing alike).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "graph/store.h"
#include "query/eval/evaluator.h"

namespace kestravel {
namespace {

// Turns a byte string into an expression tree and evaluates it, aborting when results that must
// match do not. Bytes hands out the input one byte at a time and gives zeros once it is used up,
// so a short input still makes a complete tree. build() and pattern_part() call each other and
// spend bytes on each choice, with literal_value() supplying the constants. The tree then runs
// against one World shared by all inputs, and check_key() and the comparisons in
// kestravel_fuzz_one() judge the outcome.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool done() const { return pos_ >= size_; }
  // Takes eight bytes, most significant first: six zeros, then 01 02, give 258. Bytes that run out
  // count as zeros at the low end, so a lone 01 gives 2^56.
  int64_t next_i64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | next();
    return static_cast<int64_t>(v);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// World puts these names into the row, apart from "missing". Readers take a byte modulo the array
// length written as a number (8 here, 5 and 10 below), so a change of length must be carried to
// each use.
const char* kNames[] = {"n", "m", "r", "x", "s", "l", "p", "missing"};
const char* kKeys[] = {"age", "name", "a", "b", "missing"};
// "(" and "[z-a]" are malformed as regular expressions, and C3 A9 is one character in two UTF-8
// bytes.
const char* kStrings[] = {"", "a", "abc", "TRUE", "false", "(", "a.*c", "^b", "\xC3\xA9", "[z-a]"};

// depth counts the enclosing lists and maps: containers at depths 0 to 2 may hold values, those at
// depth 3 stay empty without reading a length, which bounds the recursion. Used-up input reads as
// kind 0, a null.
PropertyValue literal_value(Bytes& in, int depth) {
  switch (in.next() % 12) {
    case 0:
      return PropertyValue();
    case 1:
      return PropertyValue(static_cast<int64_t>(static_cast<int8_t>(in.next())));
    case 2:
      return PropertyValue(in.next_i64());
    case 3: {
      const double edge_floats[] = {0.0, -0.0, 1.5, std::nan(""), INFINITY, -INFINITY, 1e300, -2.5};
      return PropertyValue(edge_floats[in.next() % 8]);
    }
    case 4:
      return PropertyValue(in.next() % 2 == 0);
    case 5:
      return PropertyValue(kStrings[in.next() % 10]);
    case 6:
      return PropertyValue(DateTime{in.next() % 2 ? in.next_i64() : static_cast<int64_t>(in.next()) * 1000});
    case 7:
      // Braced initialisers run left to right, so the bytes are taken in the order written. The
      // last field keeps the low 32 bits, which are the last four bytes read.
      return PropertyValue(Duration{in.next() % 2 ? in.next_i64() : static_cast<int8_t>(in.next()),
                                    static_cast<int8_t>(in.next()), in.next() % 2 ? in.next_i64() : 90,
                                    static_cast<int32_t>(in.next_i64())});
    case 8: {
      PropertyValue::Array a;
      int n = depth > 2 ? 0 : in.next() % 4;
      for (int i = 0; i < n; ++i) a.push_back(literal_value(in, depth + 1));
      return PropertyValue(std::move(a));
    }
    case 9: {
      PropertyValue::Vector v;
      int n = in.next() % 4;
      // Quarter steps from -32 to 31.75, which a float holds exactly: byte FF is -1 and gives
      // -0.25.
      for (int i = 0; i < n; ++i) v.push_back(static_cast<float>(static_cast<int8_t>(in.next())) / 4);
      return PropertyValue(std::move(v));
    }
    case 10: {
      PropertyMap m;
      int n = depth > 2 ? 0 : in.next() % 3;
      // The right side of an assignment is evaluated first, so the value's bytes come before the
      // key's byte. A repeated key overwrites the earlier entry.
      for (int i = 0; i < n; ++i) m[kKeys[in.next() % 5]] = literal_value(in, depth + 1);
      return PropertyValue(std::move(m));
    }
    default:
      return PropertyValue(static_cast<int64_t>(in.next() % 5) - 2);
  }
}

ExprBox box(Expression e) { return ExprBox(std::move(e)); }

Expression build(Bytes& in, int depth);

// One part of a pattern: a start node and up to two steps.
PatternPart pattern_part(Bytes& in, int depth) {
  // Used-up input still passes the second and third tests, as zero is a multiple of 3 and 5: the
  // node gets no variable, the label City and a property age with a null literal.
  auto node = [&](NodePattern& n) {
    if (in.next() % 2) n.variable = kNames[in.next() % 8];
    if (in.next() % 3 == 0) n.labels.push_back(in.next() % 2 ? "Person" : "City");
    if (in.next() % 5 == 0) n.property_expressions.emplace_back(kKeys[in.next() % 5], build(in, depth + 1));
  };
  PatternPart part;
  node(part.start);
  int steps = in.next() % 3;
  for (int i = 0; i < steps; ++i) {
    PatternStep step;
    step.relationship.direction = static_cast<RelationshipDirection>(in.next() % 3);
    if (in.next() % 2) step.relationship.types.push_back(in.next() % 2 ? "KNOWS" : "LIKES");
    if (in.next() % 3 == 0) {
      const uint64_t mins[] = {0, 1, 2};
      HopRange range{mins[in.next() % 3], std::nullopt};
      // Chosen apart from the lower bound, so a range may be empty, such as 2 to 0; without this
      // line's bound it is open-ended.
      if (in.next() % 2) range.max = in.next() % 4;
      step.relationship.range = range;
    } else if (in.next() % 3 == 0) {
      // Reached only when no range was set, so a step has a range or a variable, not both.
      step.relationship.variable = kNames[in.next() % 8];
    }
    node(step.node);
    part.chain.push_back(std::move(step));
  }
  if (in.next() % 4 == 0) part.variable = kNames[in.next() % 8];
  return part;
}

// Reads one byte for the kind, then builds each child one level deeper. With the input used up, or
// past depth 12, it makes a literal without reading a kind, so the recursion ends.
Expression build(Bytes& in, int depth) {
  uint8_t kind = in.done() || depth > 12 ? 1 : in.next() % 17;
  // List and pattern expressions multiply the work of what they hold: kept
  // to the upper levels so that no input runs for long.
  if (kind >= 13 && kind <= 16 && depth > 5) kind = 1;
  // A kind turned into a literal by the limit above has already spent its byte. List and pattern
  // expressions are built at depths 0 to 5, so they nest at most six deep. Kind 12 takes the
  // default case.
  switch (kind) {
    case 0:
      return Expression::property(kNames[in.next() % 8], kKeys[in.next() % 5]);
    case 1:
      return Expression::literal(literal_value(in, 0));
    case 2:
    case 3: {
      auto op = static_cast<BinaryOperator>(in.next() % 20);
      // Built in its own statement so that its bytes are read before the right side's: arguments
      // of one call have no fixed order, and the same input could then build different trees.
      Expression l = build(in, depth + 1);
      return Expression::binary(std::move(l), op, build(in, depth + 1));
    }
    case 4:
      return Expression::unary(static_cast<UnaryOperator>(in.next() % 4), build(in, depth + 1));
    case 5: {
      std::vector<Expression> args;
      int n = in.next() % 4;
      for (int i = 0; i < n; ++i) args.push_back(build(in, depth + 1));
      const char* names[] = {"$list", "$map", "noSuchFunction", "COUNT"};
      return Expression::call(names[in.next() % 4], std::move(args));
    }
    case 6:
      return Expression::variable(kNames[in.next() % 8]);
    case 7: {
      Expression::Case k;
      if (in.next() % 2) k.subject = box(build(in, depth + 1));
      int n = in.next() % 3;
      for (int i = 0; i < n; ++i) {
        Expression w = build(in, depth + 1);
        k.alternatives.push_back({box(std::move(w)), box(build(in, depth + 1))});
      }
      if (in.next() % 2) k.else_expr = box(build(in, depth + 1));
      return Expression(std::move(k));
    }
    case 8: {
      Expression c = build(in, depth + 1);
      return Expression(Expression::Index{box(std::move(c)), box(build(in, depth + 1))});
    }
    case 9: {
      Expression::Slice s;
      s.container = box(build(in, depth + 1));
      if (in.next() % 2) s.from = box(build(in, depth + 1));
      if (in.next() % 2) s.to = box(build(in, depth + 1));
      return Expression(std::move(s));
    }
    case 10:
      return Expression::parameter(in.next() % 2 ? "p" : "q");
    case 11:
      return Expression(Expression::PathVariable{kNames[in.next() % 8]});
    case 13: {
      Expression::ListComprehension c;
      // May repeat a name the row already binds, such as "n", so shadowing is exercised.
      c.variable = kNames[in.next() % 8];
      c.list = box(build(in, depth + 1));
      if (in.next() % 2) c.filter = box(build(in, depth + 1));
      c.projection = box(build(in, depth + 1));
      return Expression(std::move(c));
    }
    case 14: {
      const char* kinds[] = {"all", "any", "none", "single"};
      Expression::ListPredicate p;
      p.kind = kinds[in.next() % 4];
      p.variable = kNames[in.next() % 8];
      p.list = box(build(in, depth + 1));
      p.predicate = box(build(in, depth + 1));
      return Expression(std::move(p));
    }
    case 15: {
      Expression::Reduce r;
      r.accumulator = kNames[in.next() % 8];
      r.init = box(build(in, depth + 1));
      r.variable = kNames[in.next() % 8];
      r.list = box(build(in, depth + 1));
      r.expression = box(build(in, depth + 1));
      return Expression(std::move(r));
    }
    case 16: {
      int parts = 1 + in.next() % 2;
      if (in.next() % 2) {
        Expression::PatternExists e;
        // Passes this expression's own depth, since pattern_part() adds one for the property
        // values it builds.
        for (int i = 0; i < parts; ++i) e.patterns.push_back(pattern_part(in, depth));
        if (in.next() % 2) e.filter = box(build(in, depth + 1));
        return Expression(std::move(e));
      }
      Expression::PatternComprehension e;
      for (int i = 0; i < parts; ++i) e.patterns.push_back(pattern_part(in, depth));
      if (in.next() % 2) e.filter = box(build(in, depth + 1));
      e.projection = box(build(in, depth + 1));
      return Expression(std::move(e));
    }
    default: {
      Expression::PropertyAccess p;
      p.property = kKeys[in.next() % 5];
      p.base = box(build(in, depth + 1));
      return Expression(std::move(p));
    }
  }
}

// Edges run from a to b, b to a, b to itself and a to c, so an open-ended step could circle
// forever unless the evaluator stops it.
struct World {
  GraphStore store;
  Record row;
  World() {
    NodeId a = store.create_node("Person");
    (void)store.set_node_property("default", a, "age", PropertyValue(42));
    (void)store.set_node_property("default", a, "name", PropertyValue("Ann"));
    NodeId b = store.create_node("Person");
    NodeId c = store.create_node("City");
    // May fail, so e is tested before each use: without it the row lacks "r", and the path "p" has
    // no relationship.
    auto e = store.create_edge(a, b, "KNOWS");
    (void)store.create_edge(b, a, "KNOWS");
    (void)store.create_edge(b, b, "LIKES");
    (void)store.create_edge(a, c, "LIKES");
    if (e) (void)store.set_edge_property(*e, "a", PropertyValue(1.5));
    row.insert("n", Value::node_ref(a));
    row.insert("m", Value::node(*store.get_node(b)));
    if (e) row.insert("r", Value::edge_ref(*e, a, b, EdgeType("KNOWS")));
    row.insert("x", Value::integer(7));
    row.insert("s", Value::string("abc"));
    row.insert("l", Value::of(PropertyValue::Array{1, "a", PropertyValue()}));
    row.insert("p", Value::path({a, b}, e ? std::vector<EdgeId>{*e} : std::vector<EdgeId>{}));
    row.insert("$p", Value::of(PropertyMap{{"a", PropertyValue(1)}}));
    row.insert("ghost", Value::node_ref(NodeId{999}));
  }
};

void check_key(const Value& v) {
  // Must hold even for NaN, which == finds unequal to itself; otherwise a NaN key could not be
  // found again.
  if (!key_eq(v, v)) std::abort();
  if (ValueHash{}(v) != ValueHash{}(v.clone())) std::abort();
  // Value::eq is a condition here, not a demand: when it denies equality, the hash_value() results
  // are not compared.
  if (Value::eq(v, v.clone()) && v.hash_value() != v.clone().hash_value()) std::abort();
}

}  // namespace
}  // namespace kestravel

int kestravel_fuzz_one(const uint8_t* data, size_t size) {
  using namespace kestravel;
  // Built on the first input and kept for the whole run, so evaluation must leave the store and
  // row unchanged or later inputs would see the difference.
  static World* world = new World();
  Bytes in(data, size);
  Expression e = build(in, 0);
  const EvalMode modes[] = {EvalMode::plain(), EvalMode::projection(), EvalMode::aggregation()};
  for (EvalMode mode : modes) {
    auto v = evaluate_expression(e, world->row, world->store, mode);
    if (v) check_key(*v);
  }
  auto plain = evaluate_expression(e, world->row, world->store, EvalMode::plain());
  auto pred = evaluate_predicate(e, world->row, world->store);
  // A value of 7, for example, may pass as an expression and fail as a predicate, but only with
  // the exact message below, which must change together with the evaluator's. A predicate that
  // succeeds where the expression failed aborts.
  if (plain.has_value() != pred.has_value()) {
    // Only the value kind can make the predicate fail where the expression
    // succeeded.
    if (!plain || pred.error().to_string() != "Type error: Predicate must evaluate to boolean") std::abort();
  } else if (plain && plain->is_property() && plain->as_property().is_boolean() &&
             *pred != plain->as_property().as_boolean()) {
    std::abort();
  } else if (!plain && plain.error() != pred.error()) {
    // Both failed, since the first branch took the mixed cases, so both error() calls are valid.
    std::abort();
  }
  return 0;
}

// Lengths are given because the seeds contain zero bytes, at which a plain C string would end.
// Adding, removing or reordering reads in build() changes the trees these bytes make.
std::vector<std::string> kestravel_fuzz_seeds() {
  return {
      std::string("\x02\x04\x00\x00\x01\x01\x1e", 7),
      std::string("\x02\x06\x02\x0f\x00\x00\x01\x01\x1e\x02\x0f\x00\x01\x01\x05\x01", 16),
      std::string("\x07\x01\x01\x01\x05\x02\x01\x01\x05\x03\x01", 11),
      std::string("\x09\x01\x08\x03\x01\x01\x01\x01\x01\x02\x01\x01\x01\xff", 14),
      std::string("\x02\x13\x01\x05\x02\x01\x05\x05", 8),
      std::string("\x05\x02\x01\x01\x05\x01\x06\x03\x00", 9),
      // [x IN l | x], reduce and a variable-length pattern comprehension.
      std::string("\x0d\x03\x06\x05\x00\x06\x03", 7),
      std::string("\x0f\x00\x01\x0b\x03\x06\x05\x02\x06\x00\x06\x03", 12),
      std::string("\x10\x00\x00\x01\x00\x00\x01\x02\x01\x00\x00\x01\x01\x01\x00\x00\x00\x00\x06\x03", 20),
  };
}
