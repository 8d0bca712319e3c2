// Fuzz target for the query grammar: any byte string must parse or fail
// with a well-formed syntax error, without crashing, hanging or leaking.
// Each input also drives a generator of nested statements with an error at
// the bottom (nested_shapes.h), whose work must stay in proportion to their
// size. For every parse, the attempt records kept never outgrow the calls
// made.
#include <cstdlib>
#include <string_view>

#include "fuzz_target.h"
#include "nested_shapes.h"
#include "query/grammar/parser.h"

namespace {

// `nested`: a text of nested_statement(), whose rule calls stay linear.
void check(std::string_view text, bool nested) {
  const std::size_t size = text.size();
  kestravel::ParseStats stats;
  auto r = kestravel::parse(kestravel::Rule::cypher, text, &stats);
  if (r) {
    // Every node lies inside the text and inside its parent, in order.
    const auto nodes = r->nodes();
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
      const auto& n = nodes[i];
      if (n.start > n.end || n.end > size || n.next <= i || n.next > nodes.size()) std::abort();
      for (std::uint32_t j = i + 1; j < n.next; j = nodes[j].next)
        if (nodes[j].start < n.start || nodes[j].end > n.end) std::abort();
    }
    if (nodes.empty() || nodes[0].rule != kestravel::Rule::cypher) std::abort();
  } else {
    const auto& e = r.error();
    if (e.position > size || e.line < 1 || e.column < 1) std::abort();
    std::string s = e.to_string();
    if (s.empty()) std::abort();
  }
  // Work in proportion: within the budget, and at most a few attempt items
  // per call (each call, keyword test or replay adds at most one).
  if (stats.calls > kestravel::call_budget(size) + 1) std::abort();
  if (stats.attempt_items > 64 + 32 * stats.calls) std::abort();
  if (stats.memo_attempt_sets > stats.memo_entries) std::abort();
  if (nested && stats.calls > 4096 + 32 * size) std::abort();
}

}  // namespace

int kestravel_fuzz_one(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, false);
  // Other start rules take the same input.
  (void)kestravel::parse(kestravel::Rule::expression, text);
  (void)kestravel::parse(kestravel::Rule::pattern, text);
  // A nested statement chosen by the input's bytes.
  kestravel::fuzz::Choices choices(data, size);
  check(kestravel::fuzz::nested_statement(choices, 40).text, true);
  return 0;
}

std::vector<std::string> kestravel_fuzz_seeds() {
  return {
      "MATCH (n) RETURN n",
      "MATCH (a:Person {name: 'Alice'})-[:KNOWS*1..3]->(b:Person) WHERE b.age > 30 AND a <> b "
      "RETURN b.name AS name, count(*) AS c ORDER BY c DESC SKIP 1 LIMIT 10;",
      "EXPLAIN OPTIONAL MATCH p = shortestPath((a)-[r:T|:U*]-(b)) WITH p, a ORDER BY a.x "
      "LIMIT 3 WHERE a.y IS NOT NULL RETURN DISTINCT *, nodes(p)",
      "PROFILE UNWIND $rows AS row MERGE (n:Item {id: row.id}) ON CREATE SET n.name = row.name "
      "ON MATCH SET n += {seen: true}, n:Seen REMOVE n.tmp, n:Tmp RETURN count(n)",
      "CREATE (n:Person {name: \"Bob\", age: 42, tags: ['a', 'b'], addr: {city: 'X'}}) RETURN n",
      "MATCH (n) DETACH DELETE n",
      "FOREACH (x IN [1, 2, 3] | CREATE (:N {v: x}) SET x.a = 1 DELETE x REMOVE x.b)",
      "CALL { MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m } RETURN n",
      "CALL db.index.vector.queryNodes('idx', 5, $v) YIELD node AS n, score WHERE score > 0.5 "
      "RETURN n",
      "CALL db.labels",
      "MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR $q WHERE n.x > 1 LIMIT 5) SCORE AS s RETURN s",
      "RETURN CASE WHEN a THEN 1 ELSE 2 END, CASE x WHEN 1 THEN 'a' END, "
      "reduce(s = 0, x IN l | s + x), [x IN l WHERE x > 1 | x ^ 2], [(a)-->(b) | b.c], "
      "all(x IN l WHERE x), any(x IN l), none(x IN l), single(x IN l), "
      "EXISTS { MATCH (m)<--(n) WHERE m.v =~ 'a.*' }, a[1..2], a[..], a[0], n:A:B, "
      "0x1F, 0o17, 1.5e-3, .5, 'it\\'s \\u00e9', `odd``name`, $0, -x, NOT y, "
      "a STARTS WITH 'x' OR b ENDS WITH 'y' XOR c CONTAINS 'z', 1 <= 2 < 3 <> 4",
      "CREATE INDEX idx IF NOT EXISTS FOR (n:Person) ON (n.name, n.age)",
      "CREATE INDEX ON :Person(name)",
      "DROP INDEX idx IF EXISTS",
      "CREATE CONSTRAINT c FOR (p:P) REQUIRE p.e IS UNIQUE",
      "CREATE CONSTRAINT ON (p:P) ASSERT p.e IS UNIQUE",
      "DROP CONSTRAINT c",
      "CREATE VECTOR INDEX v FOR (d:Doc) ON (d.emb) OPTIONS {dimensions: 3, similarity: 'cosine'}",
      "SHOW VECTOR INDEXES",
      "SHOW CONSTRAINTS",
      "MATCH (a)\xe2\x9f\xa8\xe2\x80\x94[r]\xc2\xad(b) RETURN a /* c */ // d\n",
      "MATCH (\xc3\xa9:\xe6\x97\xa5) RETURN \xc3\xa9",
      "RETURN ((((1))))",
      "RETURN a[a[a[a[1]]]]",
      "RETURN ({a: ({a: 1})})",
  };
}
