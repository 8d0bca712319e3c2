// Query texts through parse_query, checked through the debug dump of the
// syntax tree (or the displayed error). Each entry is the statement and the
// expected dump, one line per filled field.
#include <gtest/gtest.h>

#include <string>

#include "query/parser/dump.h"
#include "query/parser/parse_query.h"

namespace kestravel {
namespace {

// Runs tables of statements through parse_query and compares one string for each: the dump of the
// tree, or the error text behind ERR. check_all walks a table, render turns a statement into that
// string, and each table has a TEST below it that passes the table with its length. Tree and error
// go through the same comparison, so an entry states by its expected text alone whether the
// statement is accepted. Entries do not depend on one another, and a new one needs no code, just
// the statement and its exact text, final newline included.
struct Case {
  const char* query;
  // Compared whole, so order, spaces and the last newline count. A clause takes one line; the
  // clauses of a CALL { } body or a UNION part follow, indented by two spaces more. Binary
  // operations stand in parentheses, which shows the grouping the parser chose: a OR b AND c reads
  // (a OR (b AND c)). $list(x, 1) and $map("a", x, "b", 1) are calls built from lists and maps
  // with items that are not constant, while [1, 2] and {a: 1} are constants. n:Person:Admin as an
  // expression is one $hasLabel call with both labels.
  const char* expected;  // dump_query, or "ERR " + the error's display text
};

// Gives one string for either outcome, so check_all needs no separate path for refusals. Patterns
// come back in a normal form: [*0x2] becomes *2..2, [*..5] becomes *1..5, [*] becomes *1.., an
// arrow with heads at both ends prints as one without, and |:LIKES loses its colon. Constant
// properties stand in braces and the others follow as +{...}, so {name: 'Ann', age: $age} is split
// in two. Parentheses around a whole path disappear, and allshortestpaths gets its capitals back.
std::string render(const char* query) {
  // No parameter values are passed in, so a parameter stays in the tree: LIMIT $n and LIMIT $a * 2
  // are kept as expressions. A count without parameters is worked out during this call, so SKIP 1
  // + 1 is already 2 and LIMIT 1 + 2 is 3, while the same kind of sum in a WITH item is left as (1
  // + 1). Known counts are also checked here: -1, 2.5 and a count that names a variable are
  // refused.
  auto q = parse_query(query);
  // to_string() brings the kind with it: Parse error for a text the grammar rejects, with the
  // position and a caret under the place; Semantic error for one that fits the grammar but cannot
  // be built; Unsupported feature for a form that is recognised but not handled. The newline is
  // added because to_string() ends without one, while the expected texts end with one as dumps do.
  // An error replaces the dump entirely: MATCH (n) SET n.a.b = 1 gives no line for its MATCH.
  if (!q) return "ERR " + q.error().to_string() + "\n";
  // Reached only with a value, as errors have returned above. What is not set leaves no line:
  // there is no explain line without the prefix, and CALL db.labels, CALL db.labels() and CALL
  // db.labels() YIELD * have the same dump. A sort direction is written out even where the query
  // left it off, so ORDER BY a gives a ASC. LIMIT 0 and SKIP 0 are printed, since a count of zero
  // is a set value and differs from having no count.
  return dump_query(*q);
}

// A table passed here decays to a pointer, so its length comes along as n; the callers take it
// from std::size, which follows the table as entries are added. A mismatch does not end the loop:
// EXPECT_EQ records it and the next entry is tried, so one run lists all the entries that differ.
// With n = 0 nothing is compared and the test passes.
void check_all(const Case* cases, size_t n) {
  // render returns a std::string, so EXPECT_EQ compares characters; with a const char* on both
  // sides it would compare addresses. The statement is added to the failure text because the
  // source location is the same for every entry, and the expected text does not always tell which
  // entry failed: the statements with an integer overflow share one error text.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(render(cases[i].query), cases[i].expected) << cases[i].query;
}

// Expressions and patterns.
const Case kExpressionsAndPatterns[] = {
    {R"kv(MATCH (n) RETURN n)kv",
     R"kv(clause: MATCH (n)
clause: RETURN n
)kv"},
    {R"kv(EXPLAIN MATCH (n) RETURN n)kv",
     R"kv(clause: MATCH (n)
clause: RETURN n
explain: true
)kv"},
    {R"kv(profile match (n) return n)kv",
     R"kv(clause: MATCH (n)
clause: RETURN n
profile: true
)kv"},
    {R"kv(MATCH (n) RETURN n;)kv",
     R"kv(clause: MATCH (n)
clause: RETURN n
)kv"},
    {R"kv(SHOW INDEXES)kv",
     R"kv(show_indexes: true
)kv"},
    {R"kv(DROP INDEX my_index)kv",
     R"kv(ERR Semantic error: Missing label
)kv"},
    {R"kv(MATCH (a)-[:KNOWS|:LIKES|FOLLOWS]->(b), (c) RETURN a)kv",
     R"kv(clause: MATCH (a)-[:KNOWS|LIKES|FOLLOWS]->(b), (c)
clause: RETURN a
)kv"},
    {R"kv(MATCH (a)-[r*2..5]->(b)<-[*]-(c)-[*..5]-(d)<-[*2..]->(e) RETURN a)kv",
     R"kv(clause: MATCH (a)-[r*2..5]->(b)<-[*1..]-(c)-[*1..5]-(d)-[*2..]-(e)
clause: RETURN a
)kv"},
    {R"kv(MATCH (a)-[*0x2]->(b) RETURN a)kv",
     R"kv(clause: MATCH (a)-[*2..2]->(b)
clause: RETURN a
)kv"},
    {R"kv(MATCH (n:Person:Admin {name: 'Ann', age: $age, score: m.score}) RETURN n)kv",
     R"kv(clause: MATCH (n:Person:Admin {name: "Ann"} +{age: $age, score: m.score})
clause: RETURN n
)kv"},
    {R"kv(MATCH ()-[r:T {w: 2, since: $y}]->() RETURN r)kv",
     R"kv(clause: MATCH ()-[r:T {w: 2} +{since: $y}]->()
clause: RETURN r
)kv"},
    {R"kv(MATCH (n $props)-[r $rp]->() RETURN n)kv",
     R"kv(clause: MATCH (n $props)-[r $rp]->()
clause: RETURN n
)kv"},
    {R"kv(MATCH p = shortestPath((a)-[*]-(b)) RETURN p)kv",
     R"kv(clause: MATCH p = shortestPath((a)-[*1..]-(b))
clause: RETURN p
)kv"},
    {R"kv(MATCH allshortestpaths((a)-[*]-(b)) RETURN a)kv",
     R"kv(clause: MATCH allShortestPaths((a)-[*1..]-(b))
clause: RETURN a
)kv"},
    {R"kv(MATCH ((a)-->(b)) RETURN a)kv",
     R"kv(clause: MATCH (a)-->(b)
clause: RETURN a
)kv"},
    {R"kv(RETURN a OR b AND c, a XOR b OR c, NOT a = b, NOT NOT true)kv",
     R"kv(clause: RETURN (a OR (b AND c)), ((a XOR b) OR c), (NOT (a = b)), (NOT (NOT true))
)kv"},
    {R"kv(RETURN a < b < c, a <= b > c, a < b < c < d, (a < b) < c, a = b = c, a <> b, a = b < c)kv",
     R"kv(clause: RETURN ((a < b) AND (b < c)), ((a <= b) AND (b > c)), (((a < b) AND (b < c)) AND (c < d)), ((a < b) < c), ((a = b) = c), (a <> b), ((a = b) < c)
)kv"},
    {R"kv(RETURN name =~ 'A.*', x IS NOT NULL, x is not null, x IS NULL, a IN [1, 2], s CONTAINS 'x', s STARTS WITH 'a' IS NOT NULL, s ends with 'b')kv",
     R"kv(clause: RETURN (name =~ "A.*"), (x IS NOT NULL), (x IS NOT NULL), (x IS NULL), (a IN [1, 2]), (s CONTAINS "x"), ((s STARTS WITH "a") IS NOT NULL), (s ENDS WITH "b")
)kv"},
    {R"kv(RETURN 1 - 2 + 3, a - -b, a + -b, 2 * 3 % 4 / 5, 2 ^ 3 ^ 2, -2 ^ 2)kv",
     R"kv(clause: RETURN ((1 - 2) + 3), (a - (-b)), (a + (-b)), (((2 * 3) % 4) / 5), (2 ^ (3 ^ 2)), (-2 ^ 2)
)kv"},
    {R"kv(RETURN -5, - 5, -1.5, -'a', -true, -null, -x, +x, -9223372036854775808, -(5), -(1 + 2))kv",
     R"kv(clause: RETURN -5, -5, -1.5, (-"a"), (-true), (-null), (-x), x, -9223372036854775808, -5, (-(1 + 2))
)kv"},
    {R"kv(RETURN n.name, n.address.city, xs[0].name, n:Person, n:Person:Admin, xs[1], xs[1..3], xs[..3], xs[ .. 3], xs[1..], xs[..], m['a..b'])kv",
     R"kv(clause: RETURN n.name, (n.address).city, (xs[0]).name, $hasLabel(n, "Person"), $hasLabel(n, "Person", "Admin"), xs[1], xs[1..3], xs[..3], xs[..3], xs[1..], xs[..], m["a..b"]
)kv"},
    {R"kv(RETURN true, TRUE, True, false, null, $name, $0, `my var`, count(*), count(DISTINCT n), toUpper(s), duration.between(a, b), (1 + 2))kv",
     R"kv(clause: RETURN true, true, true, false, null, $name, $0, my var, count(*), count(DISTINCT n), toUpper(s), duration.between(a, b), (1 + 2)
)kv"},
    {R"kv(RETURN CASE WHEN a THEN 1 END, CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END)kv",
     R"kv(clause: RETURN (CASE WHEN a THEN 1 END), (CASE x WHEN 1 THEN "a" WHEN 2 THEN "b" ELSE "c" END)
)kv"},
    {R"kv(RETURN [x IN xs WHERE x > 1 | x * 2], [x IN xs WHERE x > 1], any(x IN xs), ALL(x IN xs WHERE x > 0), reduce(s = 0, x IN xs | s + x))kv",
     R"kv(clause: RETURN [x IN xs WHERE (x > 1) | (x * 2)], [x IN xs WHERE (x > 1) | x], any(x IN xs WHERE true), all(x IN xs WHERE (x > 0)), reduce(s = 0, x IN xs | (s + x))
)kv"},
    {R"kv(RETURN [1, 2.5, 3], [], [1, 'a'], [1, null], [x, 1], [[1, 2]], [-1, 2], [$p])kv",
     R"kv(clause: RETURN [1, 2.5, 3], [], [1, "a"], [1, null], $list(x, 1), [[1, 2]], [-1, 2], $list($p)
)kv"},
    {R"kv(RETURN {a: 1, a: 2}, {a: null}, {a: x, b: 1}, {a: $p})kv",
     R"kv(clause: RETURN {a: 2}, {a: null}, $map("a", x, "b", 1), $map("a", $p)
)kv"},
    {R"kv(RETURN 9223372036854775807, -9223372036854775808, -0x8000000000000000, -0o1000000000000000000000, 0xff, 0o17, 1e308, 1e-400, .5)kv",
     R"kv(clause: RETURN 9223372036854775807, -9223372036854775808, -9223372036854775808, -9223372036854775808, 255, 15, 1e308, 0.0, 0.5
)kv"},
    {R"kv(RETURN 9223372036854775808)kv",
     R"kv(ERR Semantic error: Integer overflow: number too large to fit in target type
)kv"},
    {R"kv(RETURN 0x8000000000000000)kv",
     R"kv(ERR Semantic error: Integer overflow: number too large to fit in target type
)kv"},
    {R"kv(RETURN 0o1000000000000000000000)kv",
     R"kv(ERR Semantic error: Integer overflow: number too large to fit in target type
)kv"},
    {R"kv(RETURN -(9223372036854775808))kv",
     R"kv(ERR Semantic error: Integer overflow: number too large to fit in target type
)kv"},
    {R"kv(RETURN -9223372036854775809)kv",
     R"kv(ERR Semantic error: Integer overflow: number too large to fit in target type
)kv"},
    {R"kv(RETURN 9223372036854775809)kv",
     R"kv(ERR Semantic error: Integer overflow: number too large to fit in target type
)kv"},
    {R"kv(RETURN 1e309)kv",
     R"kv(ERR Semantic error: Floating point number is too large
)kv"},
    {R"kv(RETURN 'it\'s', "a\tb", '\u0041', 'x\uD800y', '')kv",
     R"kv(clause: RETURN "it's", "a\tb", "A", "xy", ""
)kv"},
};

// Chained <, <= and > become comparisons joined by AND, while = groups to the left, and
// parentheses break a chain: (a < b) < c compares the result of a < b. A minus is read together
// with the number after it, so -9223372036854775808 fits although the digits alone do not, and -2
// ^ 2 has the base -2. In -(9223372036854775808) the operand must fit by itself first, so it is
// refused. A float too large is refused, one too small becomes 0.0. In {a: 1, a: 2} the last value
// wins, and any(x IN xs) gets WHERE true.
TEST(BuildFromText, ExpressionsAndPatterns) { check_all(kExpressionsAndPatterns, std::size(kExpressionsAndPatterns)); }

// Clauses and query parts.
const Case kClausesAndQueryParts[] = {
    {R"kv(CREATE (a) CREATE (b))kv",
     R"kv(clause: CREATE (a)
clause: CREATE (b)
)kv"},
    {R"kv(MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b)kv",
     R"kv(clause: MATCH (a)
clause: RETURN a
union_parts: UNION ALL
  clause: MATCH (b)
  clause: RETURN b
)kv"},
    {R"kv(MATCH (a) RETURN a UNION MATCH (b:Ball) RETURN b union all MATCH (c) RETURN c)kv",
     R"kv(clause: MATCH (a)
clause: RETURN a
union_parts: UNION
  clause: MATCH (b:Ball)
  clause: RETURN b
union_parts: UNION ALL
  clause: MATCH (c)
  clause: RETURN c
)kv"},
    {R"kv(MERGE (a:A) MERGE (b:B))kv",
     R"kv(clause: MERGE (a:A)
clause: MERGE (b:B)
)kv"},
    {R"kv(UNWIND [1] AS x UNWIND [2] AS y RETURN x, y)kv",
     R"kv(clause: UNWIND [1] AS x
clause: UNWIND [2] AS y
clause: RETURN x, y
)kv"},
    {R"kv(MATCH (n) SET n.a = 1 SET n.b = 2)kv",
     R"kv(clause: MATCH (n)
clause: SET n.a = 1
clause: SET n.b = 2
)kv"},
    {R"kv(MATCH (n) WITH n MATCH (m) WHERE m.x = 1 RETURN n, m)kv",
     R"kv(clause: MATCH (n)
clause: WITH n
clause: MATCH (m) WHERE (m.x = 1)
clause: RETURN n, m
)kv"},
    {R"kv(MATCH (n) CALL db.labels() YIELD label RETURN n, label)kv",
     R"kv(clause: MATCH (n)
clause: CALL db.labels() YIELD label
clause: RETURN n, label
)kv"},
    {R"kv(MATCH (a) FOREACH (x IN [1, 2] | CREATE (:N {v: x}) SET a.seen = true))kv",
     R"kv(clause: MATCH (a)
clause: FOREACH (x IN [1, 2] | CREATE (:N {} +{v: x}) SET a.seen = true)
)kv"},
    {R"kv(CALL { MATCH (n) RETURN n UNION MATCH (m) RETURN m } RETURN 1)kv",
     R"kv(clause: CALL { ... }
  clause: MATCH (n)
  clause: RETURN n
  union_parts: UNION
    clause: MATCH (m)
    clause: RETURN m
clause: RETURN 1
)kv"},
    {R"kv(MATCH (a) WITH a RETURN a)kv",
     R"kv(clause: MATCH (a)
clause: WITH a
clause: RETURN a
)kv"},
    {R"kv(MATCH (a) WHERE a.x = 1 WITH a MATCH (b) WHERE b.y = 2 RETURN a, b)kv",
     R"kv(clause: MATCH (a) WHERE (a.x = 1)
clause: WITH a
clause: MATCH (b) WHERE (b.y = 2)
clause: RETURN a, b
)kv"},
    {R"kv(MATCH (a) WITH a MATCH (b) WITH a, b RETURN a, b)kv",
     R"kv(clause: MATCH (a)
clause: WITH a
clause: MATCH (b)
clause: WITH a, b
clause: RETURN a, b
)kv"},
    {R"kv(MATCH (a) WITH a UNWIND a.list AS x WITH a, x RETURN a, x)kv",
     R"kv(clause: MATCH (a)
clause: WITH a
clause: UNWIND a.list AS x
clause: WITH a, x
clause: RETURN a, x
)kv"},
    {R"kv(MATCH (a) CREATE (b) WITH a, b RETURN a)kv",
     R"kv(clause: MATCH (a)
clause: CREATE (b)
clause: WITH a, b
clause: RETURN a
)kv"},
    {R"kv(MATCH (a) SET a.x = 1 WITH a MATCH (b) WITH a, b RETURN a, b)kv",
     R"kv(clause: MATCH (a)
clause: SET a.x = 1
clause: WITH a
clause: MATCH (b)
clause: WITH a, b
clause: RETURN a, b
)kv"},
    {R"kv(WITH 1 AS x RETURN x)kv",
     R"kv(clause: WITH 1 AS x
clause: RETURN x
)kv"},
    {R"kv(MATCH (n) WITH n WHERE n.x > 1 RETURN n)kv",
     R"kv(clause: MATCH (n)
clause: WITH n WHERE (n.x > 1)
clause: RETURN n
)kv"},
    {R"kv(UNWIND [1, 2] AS x WITH x RETURN x)kv",
     R"kv(clause: UNWIND [1, 2] AS x
clause: WITH x
clause: RETURN x
)kv"},
    {R"kv(OPTIONAL MATCH (n) RETURN n)kv",
     R"kv(clause: OPTIONAL MATCH (n)
clause: RETURN n
)kv"},
    {R"kv(MATCH (n) WHERE n.a = 1 WHERE n.b = 2 RETURN n)kv",
     R"kv(clause: MATCH (n) WHERE ((n.a = 1) AND (n.b = 2))
clause: RETURN n
)kv"},
    {R"kv(MATCH (m) SEARCH m IN (VECTOR INDEX idx FOR $v WHERE m.year > 2000 LIMIT 5) SCORE AS s WHERE s > 0.5 RETURN m)kv",
     R"kv(clause: MATCH (m) SEARCH m IN (VECTOR INDEX idx FOR $v WHERE (m.year > 2000) LIMIT 5) SCORE AS s WHERE (s > 0.5)
clause: RETURN m
)kv"},
    {R"kv(MATCH (m) SEARCH m IN (VECTOR INDEX idx FOR $v LIMIT 5) RETURN m)kv",
     R"kv(clause: MATCH (m) SEARCH m IN (VECTOR INDEX idx FOR $v LIMIT 5)
clause: RETURN m
)kv"},
    {R"kv(SET n.age = 42)kv",
     R"kv(clause: SET n.age = 42
)kv"},
    {R"kv(MATCH (n) SET n.age = 42, n = {name: 'A'}, n += {name: 'A'}, n = {note: 'a+=b'}, n:Person:Admin, m:X)kv",
     R"kv(clause: MATCH (n)
clause: SET n.age = 42, n = {name: "A"}, n += {name: "A"}, n = {note: "a+=b"}, n:Person:Admin, m:X
)kv"},
    {R"kv(MATCH (n) SET n.a.b = 1)kv",
     R"kv(ERR Semantic error: Nested property in SET is not supported: n.a.b
)kv"},
    {R"kv(MATCH (n) REMOVE n.a.b)kv",
     R"kv(ERR Semantic error: Nested property in REMOVE is not supported: n.a.b
)kv"},
    {R"kv(MATCH (n) REMOVE n:Person:Admin, n.age)kv",
     R"kv(clause: MATCH (n)
clause: REMOVE n:Person, n:Admin, n.age
)kv"},
    {R"kv(MATCH (n) REMOVE n.age, n:Person)kv",
     R"kv(clause: MATCH (n)
clause: REMOVE n.age, n:Person
)kv"},
    {R"kv(MATCH (n), (m) DETACH DELETE n, m)kv",
     R"kv(clause: MATCH (n), (m)
clause: DETACH DELETE n, m
)kv"},
    {R"kv(MATCH (n) DELETE n)kv",
     R"kv(clause: MATCH (n)
clause: DELETE n
)kv"},
    {R"kv(MATCH (n) DELETE n DELETE m)kv",
     R"kv(clause: MATCH (n)
clause: DELETE n
clause: DELETE m
)kv"},
    {R"kv(MATCH (n) DETACH DELETE n DELETE m)kv",
     R"kv(clause: MATCH (n)
clause: DETACH DELETE n
clause: DELETE m
)kv"},
    {R"kv(MERGE (n:Person {name: 'A'}) ON CREATE SET n.created = 1 ON MATCH SET n.seen = 2 ON CREATE SET n.x = 3)kv",
     R"kv(clause: MERGE (n:Person {name: "A"}) ON CREATE SET n.created = 1, n.x = 3 ON MATCH SET n.seen = 2
)kv"},
    {R"kv(MERGE (n) ON MATCH SET n.createdAt = 1)kv",
     R"kv(clause: MERGE (n) ON MATCH SET n.createdAt = 1
)kv"},
    {R"kv(CREATE (a)-[:KNOWS]->(b), (c))kv",
     R"kv(clause: CREATE (a)-[:KNOWS]->(b), (c)
)kv"},
    {R"kv(RETURN DISTINCT n.name AS name ORDER BY name DESC SKIP 5 LIMIT 10)kv",
     R"kv(clause: RETURN DISTINCT n.name AS name ORDER BY name DESC SKIP 5 LIMIT 10
)kv"},
    {R"kv(RETURN a ORDER BY a, b ASC, c descending)kv",
     R"kv(clause: RETURN a ORDER BY a ASC, b ASC, c DESC
)kv"},
    {R"kv(RETURN count(n) AS c, n.x + m.y AS total)kv",
     R"kv(clause: RETURN count(n) AS c, (n.x + m.y) AS total
)kv"},
    {R"kv(RETURN n LIMIT 0)kv",
     R"kv(clause: RETURN n LIMIT 0
)kv"},
    {R"kv(RETURN n SKIP 0)kv",
     R"kv(clause: RETURN n SKIP 0
)kv"},
    {R"kv(RETURN n LIMIT n)kv",
     R"kv(ERR Semantic error: LIMIT value cannot refer to variables
)kv"},
    {R"kv(RETURN n SKIP 2.5)kv",
     R"kv(ERR Semantic error: Floating point value for SKIP is not allowed
)kv"},
    {R"kv(RETURN n LIMIT -1)kv",
     R"kv(ERR Semantic error: Negative value for LIMIT: -1
)kv"},
    {R"kv(RETURN n LIMIT $n)kv",
     R"kv(clause: RETURN n LIMIT $n
)kv"},
    {R"kv(RETURN n SKIP 1 + 1 LIMIT $a * 2)kv",
     R"kv(clause: RETURN n SKIP 2 LIMIT ($a * 2)
)kv"},
    {R"kv(WITH * RETURN x)kv",
     R"kv(clause: WITH *
clause: RETURN x
)kv"},
    {R"kv(RETURN *)kv",
     R"kv(clause: RETURN *
)kv"},
    {R"kv(RETURN *, n.name AS name)kv",
     R"kv(clause: RETURN *, n.name AS name
)kv"},
};

// Repeated parts of one clause are merged, repeated clauses are not: two WHEREs on a MATCH are
// joined by AND and two ON CREATE lists become one, but SET followed by SET stays two clauses.
// Each UNION part keeps its own kind, so UNION and UNION ALL can mix. REMOVE n:Person:Admin
// becomes two items, whereas SET n:Person:Admin remains one. A += inside a string value does not
// turn = into a merge. SET and REMOVE take one property level; n.a.b is refused with the path
// quoted.
TEST(BuildFromText, ClausesAndQueryParts) { check_all(kClausesAndQueryParts, std::size(kClausesAndQueryParts)); }

// Statements, calls, pattern atoms and refusals.
const Case kStatementsCallsAndRefusals[] = {
    {R"kv(CREATE INDEX FOR (n:Person) ON (n.name))kv",
     R"kv(create_index: Person property=name properties=[name]
)kv"},
    {R"kv(CREATE INDEX idx IF NOT EXISTS FOR (n:Person) ON (n.first, n.last))kv",
     R"kv(create_index: Person property=first properties=[first, last]
)kv"},
    {R"kv(CREATE INDEX ON :Person(name, age))kv",
     R"kv(create_index: Person property=name properties=[name, age]
)kv"},
    {R"kv(CREATE INDEX FOR (n:Person) ON (n.address.city))kv",
     R"kv(create_index: Person property=address.city properties=[address.city]
)kv"},
    {R"kv(DROP INDEX ON :Person(name))kv",
     R"kv(drop_index: Person name
)kv"},
    {R"kv(DROP INDEX person_name IF EXISTS)kv",
     R"kv(ERR Semantic error: Missing label
)kv"},
    {R"kv(DROP CONSTRAINT c1)kv",
     R"kv(drop_index: __constraint__ c1
)kv"},
    {R"kv(DROP CONSTRAINT c1 IF EXISTS)kv",
     R"kv(drop_index: __constraint__ c1
)kv"},
    {R"kv(CREATE CONSTRAINT FOR (p:Person) REQUIRE p.email IS UNIQUE)kv",
     R"kv(create_constraint: p:Person.email
)kv"},
    {R"kv(CREATE CONSTRAINT c1 FOR (p:Person) REQUIRE p.email IS NOT NULL)kv",
     R"kv(create_constraint: p:Person.email
)kv"},
    {R"kv(CREATE CONSTRAINT ON (p:Person) ASSERT p.email IS UNIQUE)kv",
     R"kv(create_constraint: p:Person.email
)kv"},
    {R"kv(CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {})kv",
     R"kv(create_vector_index: emb Doc.embedding dimensions=1536 similarity=cosine
)kv"},
    {R"kv(CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 384, similarity: 'euclidean'})kv",
     R"kv(create_vector_index: emb Doc.embedding dimensions=384 similarity=euclidean
)kv"},
    {R"kv(CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: '384'})kv",
     R"kv(create_vector_index: emb Doc.embedding dimensions=1536 similarity=cosine
)kv"},
    {R"kv(CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {Dimensions: 384})kv",
     R"kv(create_vector_index: emb Doc.embedding dimensions=1536 similarity=cosine
)kv"},
    {R"kv(CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: $d})kv",
     R"kv(create_vector_index: emb Doc.embedding dimensions=1536 similarity=cosine
)kv"},
    {R"kv(CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: -5})kv",
     R"kv(ERR Semantic error: Invalid vector index dimensions: -5 (must be at least 1)
)kv"},
    {R"kv(CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 0})kv",
     R"kv(ERR Semantic error: Invalid vector index dimensions: 0 (must be at least 1)
)kv"},
    {R"kv(SHOW VECTOR INDEX)kv",
     R"kv(show_vector_indexes: true
)kv"},
    {R"kv(SHOW VECTOR INDEXES)kv",
     R"kv(show_vector_indexes: true
)kv"},
    {R"kv(SHOW CONSTRAINTS)kv",
     R"kv(show_constraints: true
)kv"},
    {R"kv(CALL db.labels())kv",
     R"kv(clause: CALL db.labels()
)kv"},
    {R"kv(CALL db.labels)kv",
     R"kv(clause: CALL db.labels()
)kv"},
    {R"kv(CALL db.index.vector.queryNodes('docs', 5, $v) YIELD node, score)kv",
     R"kv(clause: CALL db.index.vector.queryNodes("docs", 5, $v) YIELD node, score
)kv"},
    {R"kv(CALL db.labels() YIELD label AS l WHERE l <> 'x')kv",
     R"kv(clause: CALL db.labels() YIELD label AS l WHERE (l <> "x")
)kv"},
    {R"kv(CALL db.labels() YIELD *)kv",
     R"kv(clause: CALL db.labels()
)kv"},
    {R"kv(CALL db . labels())kv",
     R"kv(clause: CALL db.labels()
)kv"},
    {R"kv(MATCH (a) WHERE (a)-[:KNOWS]->(b) RETURN a)kv",
     R"kv(clause: MATCH (a) WHERE EXISTS { (a)-[:KNOWS]->(b) }
clause: RETURN a
)kv"},
    {R"kv(MATCH (a) WHERE NOT (a)-->(b) RETURN a)kv",
     R"kv(clause: MATCH (a) WHERE (NOT EXISTS { (a)-->(b) })
clause: RETURN a
)kv"},
    {R"kv(MATCH (a) WHERE ()-->(b) RETURN a)kv",
     R"kv(clause: MATCH (a) WHERE EXISTS { ()-->(b) }
clause: RETURN a
)kv"},
    {R"kv(RETURN [(a)-->(b) | b.name])kv",
     R"kv(clause: RETURN [(a)-->(b) | b.name]
)kv"},
    {R"kv(RETURN [(a)-->(b)-->(c) WHERE c.x = 1 | c])kv",
     R"kv(clause: RETURN [(a)-->(b)-->(c) WHERE (c.x = 1) | c]
)kv"},
    {R"kv(RETURN [p = (a)-->(b) | p])kv",
     R"kv(clause: RETURN [p = (a)-->(b) | p]
)kv"},
    {R"kv(RETURN EXISTS { (a)-[:R]->(b) WHERE b.x > 1 }, EXISTS { MATCH (a)-[:R]->(b) WHERE b.x > 1 }, EXISTS { MATCH (a)-[:R]->(b) WHERE b.x > 1 RETURN b })kv",
     R"kv(clause: RETURN EXISTS { (a)-[:R]->(b) WHERE (b.x > 1) }, EXISTS { (a)-[:R]->(b) WHERE (b.x > 1) }, EXISTS { (a)-[:R]->(b) WHERE (b.x > 1) }
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a)-->(b) MATCH (b)-->(c) RETURN c })kv",
     R"kv(ERR Unsupported feature: more than one MATCH clause inside EXISTS { ... }
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a)-->(b) MATCH (b)-->(c) })kv",
     R"kv(ERR Unsupported feature: more than one MATCH clause inside EXISTS { ... }
)kv"},
    {R"kv(RETURN EXISTS { UNWIND [1] AS x MATCH (a) })kv",
     R"kv(ERR Unsupported feature: UNWIND inside EXISTS { ... }
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a) WITH a MATCH (a)-->(b) })kv",
     R"kv(ERR Unsupported feature: WITH inside EXISTS { ... }
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a)-->(b) RETURN count(*) AS c })kv",
     R"kv(ERR Unsupported feature: a RETURN that aggregates without grouping keys inside EXISTS { ... }
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a)-->(b) RETURN b.x AS k, count(*) AS c })kv",
     R"kv(clause: RETURN EXISTS { (a)-->(b) }
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a)-->(b) })kv",
     R"kv(clause: RETURN EXISTS { (a)-->(b) }
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a)-->(b) WHERE b.x > 1 })kv",
     R"kv(clause: RETURN EXISTS { (a)-->(b) WHERE (b.x > 1) }
)kv"},
    {R"kv(RETURN EXISTS { RETURN 1 })kv",
     R"kv(ERR Semantic error: EXISTS missing pattern
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a) WITH a RETURN a })kv",
     R"kv(ERR Unsupported feature: WITH inside EXISTS { ... }
)kv"},
    {R"kv(RETURN EXISTS { OPTIONAL MATCH (a)-->(b) })kv",
     R"kv(ERR Unsupported feature: OPTIONAL MATCH inside EXISTS { ... }
)kv"},
    {R"kv(RETURN EXISTS { MATCH (a:A {x: 99999999999999999999}) })kv",
     R"kv(ERR Semantic error: Integer overflow: number too large to fit in target type
)kv"},
    {R"kv(MATCH (n) WHERE n.a = 1 MATCH (m) WHERE m.b = 2 RETURN n)kv",
     R"kv(clause: MATCH (n) WHERE (n.a = 1)
clause: MATCH (m) WHERE (m.b = 2)
clause: RETURN n
)kv"},
    {R"kv(MATCH (n) WITH n MATCH (a) WHERE a.x = 1 MATCH (b) WHERE b.y = 2 RETURN a)kv",
     R"kv(clause: MATCH (n)
clause: WITH n
clause: MATCH (a) WHERE (a.x = 1)
clause: MATCH (b) WHERE (b.y = 2)
clause: RETURN a
)kv"},
    {R"kv(MATCH (n) CALL db.labels() YIELD label WITH n RETURN n)kv",
     R"kv(clause: MATCH (n)
clause: CALL db.labels() YIELD label
clause: WITH n
clause: RETURN n
)kv"},
    {R"kv(MATCH (n) FOREACH (x IN [1] | SET n.a = x) WITH n RETURN n)kv",
     R"kv(clause: MATCH (n)
clause: FOREACH (x IN [1] | SET n.a = x)
clause: WITH n
clause: RETURN n
)kv"},
    {R"kv(MATCH (n) FOREACH (x IN [1] | REMOVE n.a))kv",
     R"kv(clause: MATCH (n)
clause: FOREACH (x IN [1] | REMOVE n.a)
)kv"},
    {R"kv(MATCH (n) FOREACH (x IN [1] | DELETE n))kv",
     R"kv(clause: MATCH (n)
clause: FOREACH (x IN [1] | DELETE n)
)kv"},
    {R"kv(MATCH (n) FOREACH (x IN [1] | SET n.a = x) FOREACH (y IN [2] | SET n.b = y))kv",
     R"kv(clause: MATCH (n)
clause: FOREACH (x IN [1] | SET n.a = x)
clause: FOREACH (y IN [2] | SET n.b = y)
)kv"},
    {R"kv(MATCH (n) CALL db.labels() YIELD label CALL db.labels() YIELD label AS l2 RETURN n)kv",
     R"kv(clause: MATCH (n)
clause: CALL db.labels() YIELD label
clause: CALL db.labels() YIELD label AS l2
clause: RETURN n
)kv"},
    {R"kv(UNWIND [1] AS a UNWIND [2] AS b WITH a, b UNWIND [3] AS c WITH a, b, c UNWIND [4] AS d UNWIND [5] AS e WITH * RETURN e)kv",
     R"kv(clause: UNWIND [1] AS a
clause: UNWIND [2] AS b
clause: WITH a, b
clause: UNWIND [3] AS c
clause: WITH a, b, c
clause: UNWIND [4] AS d
clause: UNWIND [5] AS e
clause: WITH *
clause: RETURN e
)kv"},
    {R"kv(MATCH (n) RETURN n; RETURN 1)kv",
     R"kv(ERR Parse error:  --> 1:21
  |
1 | MATCH (n) RETURN n; RETURN 1
  |                     ^---
  |
  = expected EOI
)kv"},
    {R"kv(EXPLAIN PROFILE MATCH (n) RETURN n)kv",
     R"kv(ERR Parse error:  --> 1:9
  |
1 | EXPLAIN PROFILE MATCH (n) RETURN n
  |         ^---
  |
  = expected top_statement
)kv"},
    {R"kv(RETURN f(1, 99999999999999999999))kv",
     R"kv(ERR Semantic error: Integer overflow: number too large to fit in target type
)kv"},
    {R"kv(RETURN a.b.c.d, (n).x, f(x).y, {a: 1}.a, $p.x)kv",
     R"kv(clause: RETURN ((a.b).c).d, n.x, (f(x)).y, ({a: 1}).a, ($p).x
)kv"},
    {R"kv(RETURN x[1][2], x.y[0], n:A:B)kv",
     R"kv(clause: RETURN x[1][2], x.y[0], $hasLabel(n, "A", "B")
)kv"},
    {R"kv(WITH 1 + 1 AS x RETURN x LIMIT 1 /* c */ + /* d */ 2)kv",
     R"kv(clause: WITH (1 + 1) AS x
clause: RETURN x LIMIT 3
)kv"},
    {R"kv(RETURN 1 /* + */ - 2, 4 // x)kv",
     R"kv(clause: RETURN (1 - 2), 4
)kv"},
    {R"kv(RETURN [1, [x, 2], {a: [1, 2]}, {b: [y]}])kv",
     R"kv(clause: RETURN $list(1, $list(x, 2), {a: [1, 2]}, $map("b", $list(y)))
)kv"},
    {R"kv(MATCH (n) RETURN n ORDER BY n.x SKIP $s LIMIT 3)kv",
     R"kv(clause: MATCH (n)
clause: RETURN n ORDER BY n.x ASC SKIP $s LIMIT 3
)kv"},
    {R"kv(MATCH (n) WITH n SKIP $s LIMIT $l RETURN n)kv",
     R"kv(clause: MATCH (n)
clause: WITH n SKIP $s LIMIT $l
clause: RETURN n
)kv"},
};

// EXISTS takes one plain MATCH with an optional WHERE, and its RETURN is dropped from the tree. A
// second MATCH, OPTIONAL MATCH, WITH and UNWIND are refused. So is RETURN count(*) without a key:
// it gives a row even when nothing matched, so dropping it would change the answer. With the key
// b.x, rows come only from matches, and it is accepted. A pattern used as a predicate becomes the
// same EXISTS. For an index, property repeats the first of properties. A vector index without
// options gets 1536 and cosine, and a dimension below 1 is refused.
TEST(BuildFromText, StatementsCallsAndRefusals) { check_all(kStatementsCallsAndRefusals, std::size(kStatementsCallsAndRefusals)); }

}  // namespace
}  // namespace kestravel
