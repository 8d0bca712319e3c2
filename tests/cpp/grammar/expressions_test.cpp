// Expressions, patterns, literals, names and keywords.
#include <gtest/gtest.h>

#include "grammar_test_util.h"

using namespace kestravel;
using namespace kestravel::grammar_test;

namespace {

// Checks which expression and pattern texts the grammar accepts and what tree it builds for them.
// Two tables pair a text with a verdict and feed parameterised suites, which wrap each text in a
// whole query, so that a text matched only in part is refused. The remaining tests parse from a
// single rule, mostly through `must`, and compare the rules, child counts and texts of the nodes.
// Those trees are what code that walks a query depends on: they settle which operators and
// brackets get a node and which can be read only from a node's text.
struct Case {
  const char* text;
  bool accepted;
};

// Each text is wrapped as RETURN <text>.
class Expr : public ::testing::TestWithParam<Case> {};
TEST_P(Expr, Accepts) {
  std::string q = std::string("RETURN ") + GetParam().text;
  auto r = parse_cypher(q);
  // The streamed message is evaluated only when the check fails, so `r.error()` is read only when
  // there is no tree, and `r->dump()` only when there is one.
  if (GetParam().accepted)
    EXPECT_TRUE(r.has_value()) << q << "\n" << r.error().to_string();
  else
    EXPECT_FALSE(r.has_value()) << q << "\n" << r->dump();
}

// A `true` says only that the query parses, not by which rule: `reduce(s = 0, x IN list)` passes
// as a plain function call, and `(a)<-(b)` as a comparison with a negated operand. Many a `false`
// comes from a match that stops early: `$01` matches `$0` and leaves `1` over. An operand takes
// one sign at most, so `--a` fails while `-(-a)` and `a - -b` pass. The literal before "a1" is
// split because a hex escape would otherwise swallow the `a`.
const Case kExpressions[] = {
    {"x", true}, {"-x", true}, {"NOT x", true}, {"x.y[0]", true},
    {"a OR b XOR c AND NOT d", true}, {"NOT NOT x", true}, {"NOT", false},
    {"a =~ b", true}, {"a <> b", true}, {"a != b", false}, {"a < = b", false},
    {"1 < 2 < 3", true}, {"a = b IN c", true}, {"a + b IN c", true},
    {"x IS NOT NULL", true}, {"x IS NULL", true}, {"x IS NOT", false},
    {"x IS NULL IS NOT NULL", true}, {"a STARTS WITH b IN c", true},
    {"a STARTS  WITH b", true}, {"a STARTSWITH b", false}, {"a ENDS /* c */ WITH b", true},
    {"a CONTAINS b", true},
    {"2 ^ -1", true}, {"a * -b", true}, {"a - -b", true}, {"--a", false}, {"- -a", false},
    {"-(-a)", true}, {"1=1AND 2=2", true},
    {"a[1..2]", true}, {"a[1..]", true}, {"a[..2]", true}, {"a[..]", true}, {"a[1]", true},
    {"a[]", false}, {"a.b[0].c[1..2]", true},
    {"n:A:B", true}, {"n.x:A", true}, {"n:A.x", false}, {"n:A|B", false}, {"n {.name}", false},
    {"[x IN xs]", true}, {"[x IN xs WHERE x > 1]", true}, {"[x IN xs | x * 2]", true},
    {"[x IN xs WHERE x > 1 | x * 2]", true},
    {"(a)", true}, {"(a)-->(b)", true}, {"(a) - -(b)", true}, {"(a) - (b)", true}, {"(a)<-(b)", true},
    {"count(*)", true}, {"COUNT(*)", true}, {"count ( /* c */ * )", true}, {"count(x)", true},
    {"count(DISTINCT x)", true}, {"count(DISTINCT *)", false},
    {"CASE WHEN a THEN 1 END", true}, {"CASE x WHEN 1 THEN 2 ELSE 3 END", true},
    {"CASE END", false}, {"CASE x END", false},
    {"reduce(s = 0, x IN list | s + x)", true}, {"reduce(s = 0, x IN list)", true},
    {"[(a)-->(b) | b.name]", true}, {"[p = (a)-[:R]->(b) WHERE b.x > 1 | p]", true},
    {"[(a)-->(b)]", true},
    {"all(x IN list WHERE x > 0)", true}, {"single(x IN list)", true}, {"any(x)", true},
    {"none(x IN list WHERE x)", true},
    {"EXISTS { MATCH (n) RETURN n }", true}, {"EXISTS { (n)-->(m) WHERE m.x > 0 }", true},
    {"EXISTS { MATCH (n) WHERE n.x = 1 }", true}, {"exists(n.x)", false},
    {"db.labels()", true}, {"a . b . c(1, 2)", true}, {"f()", true}, {"f(1,)", false},
    {"f(DISTINCT)", true}, {"a.order()", false}, {"a.`order`()", true},
    // literals
    {"0", true}, {"42", true}, {"0x1F", true}, {"0xff", true}, {"0o17", true},
    {"1.5", true}, {".5", true}, {"1e5", true}, {"1E-5", true}, {"1.5e3", true}, {".5e3", true},
    {"007.5", true}, {"0X1F", false}, {"007", false}, {"1.", false}, {"1e+5", false},
    {"true", true}, {"TRUE", true}, {"True", true}, {"null", true}, {"NULL", true},
    {"nullable", true}, {"true1", true},
    {"\"\"", true}, {"''", true}, {"\"it's\"", true}, {"'say \"hi\"'", true}, {"'line\nbreak'", true},
    {"'open", false}, {"'\\u00e9'", true}, {"'\\u00e'", true}, {"'\\U0001F600'", true}, {"'\\q'", true},
    {"'\\'", false},
    {"[1, [2, 3], {a: [4]}]", true}, {"[1, 2,]", false}, {"{a: 1,}", false}, {"{'a': 1}", false},
    {"{}", true}, {"[]", true}, {"{order: 1, `x y`: 2}", true},
    {"$name", true}, {"$0", true}, {"$12", true}, {"$ x", false}, {"$01", false},
    // names
    {"order", false}, {"Order", false}, {"ORDER", false}, {"order_id", true}, {"orders", true},
    {"ordered", true}, {"isNull", true}, {"`order`", true}, {"n.order", true},
    {"all", true}, {"count", true}, {"desc", true}, {"index", true}, {"filter", true}, {"yield", true},
    {"asc", false}, {"exists", false}, {"do", false}, {"mandatory", false}, {"scalar", false},
    {"ASCx", true}, {"DOx", true}, {"ORDER\xc3\xa9", false}, {"\xc3\xa9ORDER", true},
    {"_", true}, {"_x", true}, {"_1", true}, {"1x", false}, {"\xc3\xa9", true}, {"\xc3\xa9" "a1", true},
    {"\xe6\x97\xa5", true}, {"\xe6\x97\xa5\xe6\x9c\xac", false}, {"``", true}, {"`a``b`", true},
    {"`a b\nc`", true}, {"`open", false},
};

// Makes one test for each row, named by its index (`Grammar/Expr.Accepts/0` is `x`), so a row
// inserted in the middle renames the tests after it.
INSTANTIATE_TEST_SUITE_P(Grammar, Expr, ::testing::ValuesIn(kExpressions));

// Each text is wrapped as MATCH <text> RETURN 1.
class Pattern : public ::testing::TestWithParam<Case> {};
TEST_P(Pattern, Accepts) {
  // The RETURN is needed because a MATCH alone is no complete query. It also bounds the pattern:
  // in `(a), (b),` the last comma calls for another part and meets RETURN instead.
  std::string q = std::string("MATCH ") + GetParam().text + " RETURN 1";
  auto r = parse_cypher(q);
  if (GetParam().accepted)
    EXPECT_TRUE(r.has_value()) << q << "\n" << r.error().to_string();
  else
    EXPECT_FALSE(r.has_value()) << q << "\n" << r->dump();
}

// A relationship needs two dashes even without brackets, so `(a)->(b)` and `(a)-(b)` fail here
// though `(a) - (b)` is a valid subtraction. Order inside the brackets is fixed: variable, types,
// range, properties, hence `[*2:T]` fails. Further types follow a `|`, with or without a colon.
// The escaped bytes are other characters taken as dashes and arrow heads.
const Case kPatterns[] = {
    {"()", true}, {"(n)", true}, {"(:A:B)", true}, {"({k: 1})", true}, {"($p)", true},
    {"(n:A {k: 1})", true}, {"(n $p)", true}, {"(n {k: 1}:A)", false}, {"(n:A|B)", false},
    {"(n:A&B)", false},
    {"(a)-->(b)", true}, {"(a)<--(b)", true}, {"(a)--(b)", true}, {"(a)<-->(b)", true},
    {"(a)-[r:T]->(b)", true}, {"(a)<-[r]-(b)", true}, {"(a)-[]-(b)", true}, {"(a)<-[]->(b)", true},
    {"(a)->(b)", false}, {"(a)<-(b)", false}, {"(a)-(b)", false},
    {"(a) <- [r] - > (b)", true},
    {"(a)\xe2\x80\x94\xe2\x80\x94\xef\xbc\x9e(b)", true},
    {"(a)\xe2\x9f\xa8\xef\xbc\x8d[r]\xe2\x80\x94(b)", true},
    {"(a)\xc2\xad\xc2\xad>(b)", true},
    {"(a)-[:A|B]->(b)", true}, {"(a)-[:A|:B]->(b)", true}, {"(a)-[r : A | : B]->(b)", true},
    {"(a)-[:A|]->(b)", false}, {"(a)-[:A:B]->(b)", false}, {"(a)-[A|B]->(b)", false},
    {"(a)-[*]->(b)", true}, {"(a)-[*2]->(b)", true}, {"(a)-[*2..]->(b)", true},
    {"(a)-[*..3]->(b)", true}, {"(a)-[*2..3]->(b)", true}, {"(a)-[*..]->(b)", true},
    {"(a)-[* 2 .. 3]->(b)", true}, {"(a)-[*0x2..0o7]->(b)", true}, {"(a)-[*2:T]->(b)", false},
    {"(a)-[*-1]->(b)", false}, {"(a)-[r:KNOWS*1..3 {since: 2020}]->(b)", true},
    {"(a)-[r $props]->(b)", true},
    {"p = (a)-->(b)", true}, {"shortestPath((a)-[*]-(b))", true},
    {"p = ALLSHORTESTPATHS((a)-[*]-(b))", true}, {"((a)-->(b))", true}, {"(((a)))", true},
    {"shortestPath (a)-->(b)", false}, {"(a), (b)-->(c)", true}, {"(a), (b),", false},
};

INSTANTIATE_TEST_SUITE_P(Grammar, Pattern, ::testing::ValuesIn(kPatterns));

// Parses `text` from `start` and returns the tree, or records a failure and returns a tree without
// nodes. A rule may match just the beginning of its text (see DirectRules), so success here does
// not show that the whole text was consumed; a test that cares must check the end or the text of a
// node.
MatchTree must(Rule start, std::string_view text) {
  auto r = parse(start, text);
  // An ASSERT would not compile here: it returns without a value, and this function returns a
  // tree.
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().to_string());
  if (!r) return MatchTree(text, {});
  return std::move(*r);
}

TEST(Expressions, LevelChain) {
  // Each precedence level leaves a node even when it has a single operand, from the loosest
  // binding (OR) in to the suffixes around the atom. In a dump a node with children shows them in
  // parentheses, and a leaf shows its text in quotes.
  const char* chain =
      "expression(or_expression(xor_expression(and_expression(not_expression(comparison_expression("
      "string_list_null_predicate_expression(add_or_subtract_expression(multiply_divide_modulo_"
      "expression(power_of_expression(unary_add_or_subtract_expression(non_arithmetic_operator_"
      "expression(atom(variable(symbolic_name\"x\"))))))))))))))";
  EXPECT_EQ(must(Rule::expression, "x").dump(), chain);
  auto neg = must(Rule::expression, "-x");
  EXPECT_EQ(find_rule(neg, Rule::unary_add_or_subtract_expression)->text(), "-x");
  auto nx = must(Rule::expression, "NOT x");
  EXPECT_EQ(names(child_rules(*find_rule(nx, Rule::not_expression))), "kw_not comparison_expression");
  // Suffixes are siblings after the atom, in the order written, and are not nested in one another.
  auto sub = must(Rule::expression, "x.y[0]");
  EXPECT_EQ(names(child_rules(*find_rule(sub, Rule::non_arithmetic_operator_expression))),
            "atom property_lookup list_operator_expression");
}

TEST(Expressions, Grouping) {
  // Groups as a OR (b XOR (c AND (NOT d))).
  auto t = must(Rule::expression, "a OR b XOR c AND NOT d");
  EXPECT_EQ(names(child_rules(*find_rule(t, Rule::or_expression))), "xor_expression kw_or xor_expression");
  // The keyword takes an index of its own: child 0 of the root is the or_expression, whose
  // children are `a`, OR and, at 2, `b XOR c AND NOT d`.
  auto x = t.root().child_at(0).child_at(2);
  EXPECT_EQ(names(child_rules(x)), "and_expression kw_xor and_expression");
  EXPECT_EQ(names(child_rules(x.child_at(2))), "not_expression kw_and not_expression");
  auto nn = must(Rule::expression, "NOT NOT x");
  EXPECT_EQ(count_rule(nn, Rule::kw_not), 2u);
  // Each operator with its right operand makes one partial comparison, here `< 2` and `< 3`.
  auto cmp = must(Rule::expression, "1 < 2 < 3");
  EXPECT_EQ(count_rule(cmp, Rule::partial_comparison_expression), 2u);
  // IN binds tighter than `=`: the list predicate lies inside the right-hand side, as in a = (b IN
  // c).
  auto in = must(Rule::expression, "a = b IN c");
  auto pc = find_rule(in, Rule::partial_comparison_expression);
  EXPECT_TRUE(pc->find(Rule::list_predicate_expression));
  auto pred = must(Rule::expression, "x IS NULL IS NOT NULL");
  EXPECT_EQ(names(child_rules(*find_rule(pred, Rule::string_list_null_predicate_expression))),
            "add_or_subtract_expression null_predicate_expression null_predicate_expression");
  // Three operands in one flat node: `^` has no node, and the tree does not say from which side to
  // group, so whoever evaluates it must decide.
  auto pw = must(Rule::expression, "2 ^ 3 ^ 2");
  EXPECT_EQ(find_rule(pw, Rule::power_of_expression)->child_count(), 3u);
  // The right operand is a whole sum, `b + c`, not just `b`.
  auto sw = must(Rule::expression, "a STARTS WITH b + c");
  EXPECT_EQ(names(child_rules(*find_rule(sw, Rule::string_predicate_expression))),
            "kw_starts kw_with add_or_subtract_expression");
  // A keyword needs no space before it when a digit precedes it.
  auto both = must(Rule::expression, "1=1AND 2=2");
  EXPECT_EQ(count_rule(both, Rule::kw_and), 1u);
}

TEST(Expressions, SuffixesAndAtoms) {
  auto sl = must(Rule::expression, "a[1..]");
  auto lo = find_rule(sl, Rule::list_operator_expression);
  // The missing bound leaves no node, nor does `..`, so the single child does not tell which bound
  // it is or whether this is a range at all; only the node's text does.
  EXPECT_EQ(names(child_rules(*lo)), "expression");
  EXPECT_NE(lo->text().find(".."), std::string_view::npos);
  EXPECT_EQ(find_rule(must(Rule::expression, "a[..]"), Rule::list_operator_expression)->child_count(), 0u);
  EXPECT_EQ(find_rule(must(Rule::expression, "a[1..2]"), Rule::list_operator_expression)->child_count(), 2u);
  auto lab = must(Rule::expression, "n:A:B");
  EXPECT_EQ(find_rule(lab, Rule::node_labels)->child_count(), 2u);
  // Pairs of near-identical texts that must take different alternatives. `[x IN xs]` is a list
  // literal holding one IN test, and becomes a comprehension only with a WHERE or a `|`. Likewise
  // `[(a)-->(b)]` is a list holding a pattern predicate until a `|` follows, and reduce without
  // its `|` part is an ordinary call with two arguments.
  struct {
    const char* text;
    Rule atom;
  } atoms[] = {
      {"[x IN xs]", Rule::literal},
      {"[x IN xs WHERE x > 1]", Rule::list_comprehension},
      {"[x IN xs | x * 2]", Rule::list_comprehension},
      {"[(a)-->(b) | b]", Rule::pattern_comprehension},
      {"[(a)-->(b)]", Rule::literal},
      {"(a)", Rule::parenthesized_expression},
      {"(a)-->(b)", Rule::pattern_predicate},
      {"(a) - -(b)", Rule::pattern_predicate},
      {"count(*)", Rule::count_star},
      {"count(x)", Rule::function_invocation},
      {"reduce(s = 0, x IN list | s + x)", Rule::reduce_expression},
      {"reduce(s = 0, x IN list)", Rule::function_invocation},
      {"CASE WHEN a THEN 1 END", Rule::case_expression},
      {"all(x IN list WHERE x > 0)", Rule::quantifier},
      {"any(x)", Rule::function_invocation},
      {"EXISTS { MATCH (n) RETURN n }", Rule::existential_subquery},
      {"$p", Rule::parameter},
      {"x", Rule::variable},
  };
  for (const auto& a : atoms) {
    auto t = must(Rule::expression, a.text);
    // This has to be the outermost atom: `[x IN xs]` contains further atoms for `x` and `xs`.
    auto at = find_rule(t, Rule::atom);
    ASSERT_TRUE(at) << a.text;
    EXPECT_EQ(at->child_at(0).rule(), a.atom) << a.text;
  }
  // With a single dash this is no pattern but a subtraction; its two children are the operands,
  // and the minus has no node.
  auto sub = must(Rule::expression, "(a) - (b)");
  EXPECT_EQ(find_rule(sub, Rule::add_or_subtract_expression)->child_count(), 2u);
  // The two bare expressions are told apart by place: the one before the alternatives is the value
  // compared, the one after kw_else the default. WHEN and THEN do not appear at this level.
  auto simple = must(Rule::expression, "CASE x WHEN 1 THEN 2 ELSE 3 END");
  EXPECT_EQ(names(child_rules(*find_rule(simple, Rule::case_expression))),
            "kw_case expression case_alternative kw_else expression kw_end");
  auto red = must(Rule::expression, "reduce(s = 0, x IN list | s + x)");
  EXPECT_EQ(names(child_rules(*find_rule(red, Rule::reduce_expression))),
            "kw_reduce variable expression id_in_coll expression");
  // Spaces around the dots are allowed. The last name is the function's own and those before it
  // form the namespace, here `a` and `b`. DISTINCT gets a node ahead of the arguments, so the
  // first argument is not at a fixed index.
  auto fn = must(Rule::expression, "a . b . c(DISTINCT 1, 2)");
  auto fi = find_rule(fn, Rule::function_invocation);
  EXPECT_EQ(names(child_rules(*fi)), "function_name function_distinct expression expression");
  EXPECT_EQ(names(child_rules(fi->child_at(0))), "namespace symbolic_name");
  EXPECT_EQ(names(child_rules(fi->child_at(0).child_at(0))), "schema_name schema_name");
  // An unqualified name still has a namespace node, with no children, so the function's own name
  // follows it in either case.
  auto f0 = must(Rule::expression, "f()");
  EXPECT_EQ(find_rule(f0, Rule::namespace_)->child_count(), 0u);
  // Parentheses make the call explicit; the standalone call below, which has none, is implicit.
  auto pr = must(Rule::statement, "CALL db.index.vector.queryNodes('i', 5, $v) YIELD node, score RETURN node");
  EXPECT_TRUE(find_rule(pr, Rule::explicit_procedure_invocation));
  auto proc = must(Rule::standalone_call, "CALL db.match");
  EXPECT_TRUE(find_rule(proc, Rule::implicit_procedure_invocation));
}

TEST(Patterns, NodeKinds) {
  auto t = must(Rule::pattern, "p = (a:A {k: 1})<-[r:T|:U*1..3 $ps]-(b), shortestPath((a)-[*]-(c))");
  auto parts = child_rules(t.root());
  EXPECT_EQ(names(parts), "pattern_part pattern_part");
  auto p0 = t.root().child_at(0);
  EXPECT_EQ(names(child_rules(p0)), "variable pattern_element");
  EXPECT_EQ(names(child_rules(p0.child_at(1))), "node_pattern pattern_element_chain");
  EXPECT_EQ(names(child_rules(p0.child_at(1).child_at(0))), "variable node_labels properties");
  auto chain = p0.child_at(1).child_at(1);
  EXPECT_EQ(names(child_rules(chain)), "relationship_pattern node_pattern");
  // Brackets leave no node, and direction shows only in which arrow head is present: here a left
  // one and no right one.
  EXPECT_EQ(names(child_rules(chain.child_at(0))), "left_arrow_head dash relationship_detail dash");
  EXPECT_EQ(names(child_rules(chain.child_at(0).child_at(2))),
            "variable relationship_types range_literal properties");
  EXPECT_EQ(names(child_rules(*find_rule(t, Rule::relationship_types))), "schema_name schema_name");
  EXPECT_EQ(find_rule(t, Rule::range_literal)->child_count(), 2u);
  auto p1 = t.root().child_at(1);
  EXPECT_EQ(names(child_rules(p1)), "shortest_path_pattern");
  EXPECT_EQ(names(child_rules(p1.child_at(0))), "kw_shortestpath pattern_element");
  // Parentheses around a pattern nest one pattern_element in another, so a walker has to descend
  // through them to reach the nodes.
  auto par = must(Rule::pattern, "((a)-->(b))");
  EXPECT_EQ(names(child_rules(*find_rule(par, Rule::pattern_element))), "pattern_element");
  auto uni = must(Rule::pattern, "(a)\xe2\x9f\xa8\xe2\x80\x94[r]\xef\xbc\x8d(b)");
  auto ascii = must(Rule::pattern, "(a)<-[r]-(b)");
  // Only the sequence of rules is compared, since the other dash and arrow characters take more
  // bytes and so shift the positions.
  std::vector<Rule> ru, ra;
  for (auto& n : uni.nodes()) ru.push_back(n.rule);
  for (auto& n : ascii.nodes()) ra.push_back(n.rule);
  EXPECT_EQ(ru, ra);
  auto soft = must(Rule::relationship_pattern, "\xc2\xad\xc2\xad>");
  EXPECT_EQ(names(child_rules(soft.root())), "dash dash right_arrow_head");
  // At the end of the text a dash must fail rather than match nothing.
  EXPECT_FALSE(parse(Rule::dash, "").has_value());
  auto pe = must(Rule::property_expression, "(n).name");
  EXPECT_EQ(names(child_rules(pe.root())), "atom property_lookup");
  // An index alone is not enough: the rule wants a property lookup after the atom.
  EXPECT_FALSE(parse(Rule::property_expression, "n[0]").has_value());
}

// Pins where a rule stops when nothing forces it to reach the end of the text. Leading zeros are
// allowed only in a number with a fraction or exponent: `007` stops after 1 byte, `00e1` takes all
// 4. A keyword must not be followed by an ASCII letter, digit or underscore, but a multi-byte
// character does end it: `MATCH_` fails, while RETURN before one matches its 6 bytes. Such a
// character may start a name but not continue it.
TEST(Literals, DirectRules) {
  struct {
    Rule rule;
    const char* text;
    int end;  // bytes matched, or -1 for no match
  } cases[] = {
      {Rule::number_literal, "1.", 1},      {Rule::number_literal, "1e+5", 1},
      {Rule::number_literal, "1.e5", 1},    {Rule::number_literal, "007", 1},
      {Rule::number_literal, "0X1F", 1},    {Rule::number_literal, "0x", 1},
      {Rule::number_literal, "12abc", 2},   {Rule::number_literal, "00e1", 4},
      {Rule::number_literal, "1.5e3", 5},   {Rule::decimal_integer, "007", 1},
      {Rule::parameter, "$01", 2},          {Rule::parameter, "$ x", -1},
      {Rule::string_literal, "'a\\'b'", 6}, {Rule::string_literal, "'ab\\", -1},
      {Rule::boolean_literal, "false_1", -1}, {Rule::null_literal, "NuLl", 4},
      {Rule::identifier_part, "$", -1},     {Rule::identifier_part, "\xc3\xa9", -1},
      {Rule::identifier_part, "", -1},      {Rule::identifier_part, "_", 1},
      {Rule::symbolic_name, "a\xc3\xa9", 1}, {Rule::symbolic_name, "\xe6\x97\xa5\xe6\x9c\xac", 3},
      {Rule::symbolic_name, "``", 2},       {Rule::symbolic_name, "`a``b` c", 6},
      {Rule::kw_match, "mAtCh", 5},         {Rule::kw_match, "MATCH_", -1},
      {Rule::kw_limit, "LIMIT10", -1},      {Rule::kw_asc, "ASCENDING", -1},
      {Rule::kw_index, "INDEXES", -1},      {Rule::kw_end, "ENDS", -1},
      {Rule::kw_constraint, "CONSTRAINTS", -1}, {Rule::kw_return, "RETURN\xc3\xa9", 6},
      {Rule::kw_exists, "EXISTS{", 6},      {Rule::kw_shortestpath, "SHORTESTPATH", 12},
      {Rule::kw_allshortestpaths, "allshortestpaths", 16}, {Rule::kw_if, "\xc4\xb1" "F", -1},
      {Rule::kw_if_not_exists, "IFNOT EXISTS", -1}, {Rule::kw_if_not_exists, "IF NOTEXISTS", -1},
      {Rule::kw_if_not_exists, "IF\n/* x */NOT // y\n EXISTS", 26},
      {Rule::reserved_word, "Order", 5},    {Rule::schema_name, "order", 5},
  };
  for (const auto& c : cases) {
    auto r = parse(c.rule, c.text);
    if (c.end < 0) {
      EXPECT_FALSE(r.has_value()) << rule_name(c.rule) << " on " << c.text;
    } else {
      ASSERT_TRUE(r.has_value()) << rule_name(c.rule) << " on " << c.text;
      // The root's end is read next, which needs at least one node.
      ASSERT_FALSE(r->empty());
      EXPECT_EQ(r->root().end(), static_cast<std::uint32_t>(c.end)) << rule_name(c.rule) << " on " << c.text;
    }
  }
  auto kw = must(Rule::kw_if_exists, "IF EXISTS");
  EXPECT_EQ(names(child_rules(kw.root())), "kw_if kw_exists");
  auto num = must(Rule::number_literal, "0x1F");
  EXPECT_EQ(names(child_rules(num.root())), "integer_literal");
  // The base has no node of its own; a reader finds the `0x` in the text.
  EXPECT_EQ(num.root().child_at(0).child_count(), 0u);
  auto dbl = must(Rule::literal, "1.5");
  EXPECT_EQ(dbl.dump(), "literal(number_literal(double_literal\"1.5\"))");
  auto map = must(Rule::map_literal, "{a: 1, order: [2]}");
  EXPECT_EQ(names(child_rules(map.root())), "property_key_name expression property_key_name expression");
  // The name keeps its outer back-quotes and the doubled one inside, so whoever uses it must strip
  // and unescape them.
  auto name = must(Rule::variable, "`a``b`");
  EXPECT_EQ(name.dump(), "variable(symbolic_name\"`a``b`\")");
  auto param = must(Rule::parameter, "$name");
  EXPECT_EQ(param.root().child_count(), 0u);
  // Schema names may be reserved words, which appear as reserved_word; code that reads a schema
  // name cannot count on a symbolic_name below it.
  auto schema = must(Rule::schema_name, "ORDER");
  EXPECT_EQ(schema.dump(), "schema_name(reserved_word\"ORDER\")");
}

}  // namespace
