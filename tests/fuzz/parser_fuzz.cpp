// Fuzz target: statement text to ParsedQuery. Every input must end in a
// syntax tree or a ParseError; a built tree is also copied, dumped and has
// its SKIP/LIMIT resolution run, so copies and destruction are exercised.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "query/parser/dump.h"
#include "query/parser/parse_query.h"
#include "query/parser/row_count.h"

// Parses the input and, when that works, checks that a copied syntax tree prints the same as its
// original. Control forks once: a parse error only needs a non-empty text, while a tree is copied,
// dumped twice and passed to resolve_row_counts(). An empty error text is reported by returning 1,
// a differing dump by a trap that ends the process at once.
int kestravel_fuzz_one(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto q = kestravel::parse_query(text);
  if (!q) {
    std::string shown = q.error().to_string();
    return shown.empty() ? 1 : 0;  // a parse error always has a text
  }
  // Made before either dump and destroyed alongside the original, so a node wrongly owned by both
  // trees could surface under the sanitizers.
  kestravel::ParsedQuery copy = *q;
  std::string a = kestravel::dump_query(*q);
  std::string b = kestravel::dump_query(copy);
  if (a != b) __builtin_trap();  // a copy must equal its original
  (void)kestravel::resolve_row_counts(copy);
  // resolve_row_counts() runs after both dumps are taken, so it cannot affect the comparison, and
  // its result is dropped because either outcome is accepted.
  return 0;
}

// Neighbouring literals join into one statement until a comma, so a lost comma would merge two
// seeds. Doubled backslashes reach the parser as escapes for it to decode.
std::vector<std::string> kestravel_fuzz_seeds() {
  return {
      "MATCH (n) RETURN n",
      "EXPLAIN MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b) WHERE b.age > 30 AND a <> b "
      "RETURN b.name AS name, count(*) AS c ORDER BY c DESC SKIP 1 LIMIT $n",
      "CREATE (n:Person {name: 'Bob', age: 42, tags: ['a', 'b'], m: {x: [1, 2.5]}}) RETURN n",
      "UNWIND $rows AS row MERGE (n:Item {id: row.id}) ON CREATE SET n.name = row.name "
      "ON MATCH SET n += {u: 1}, n:Seen RETURN count(n)",
      "MATCH (u:User)-[:BOUGHT]->(p) WITH u, collect(p) AS items WHERE size(items) > 2 "
      "UNWIND items AS i WITH * MATCH (i)<-[r {since: $y}]-(x $props) RETURN u.id, i.sku",
      "MATCH (n) WHERE n.a < n.b <= n.c IS NOT NULL AND NOT (n)-->() OR n.s STARTS WITH 'x' "
      "XOR n.t =~ '.*' RETURN -n.x ^ 2 % 3, xs[1..2], xs[..], m['a..b'], n.a.b.c",
      "RETURN CASE x WHEN 1 THEN 'a' ELSE 'b' END, [x IN xs WHERE x > 1 | x * 2], "
      "any(x IN xs WHERE x), reduce(s = 0, x IN xs | s + x), [(a)-->(b) WHERE b.x | b], "
      "EXISTS { MATCH (a)-[:R]->(b) WHERE b.y RETURN b }, 0x7F, 0o17, 1e-5, '\\u0041\\n'",
      "MATCH (a) SET a.x = 1 WITH a MATCH (b) DETACH DELETE b WITH a REMOVE a:L, a.p RETURN a",
      "MATCH (a) FOREACH (x IN [1, 2] | CREATE (:N {v: x}) SET a.seen = true)",
      "CALL { MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m } RETURN 1",
      "CALL db.index.vector.queryNodes('docs', 5, $v) YIELD node, score WHERE score > 0.5",
      "MATCH (m) SEARCH m IN (VECTOR INDEX idx FOR $v WHERE m.y > 2 LIMIT 5) SCORE AS s RETURN m",
      "CREATE INDEX idx IF NOT EXISTS FOR (n:Person) ON (n.first, n.last)",
      "CREATE CONSTRAINT ON (p:Person) ASSERT p.email IS UNIQUE",
      "CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 384, similarity: 'cosine'}",
      "DROP INDEX ON :Person(name)",
      "DROP CONSTRAINT c1 IF EXISTS",
      "SHOW VECTOR INDEXES",
      "MATCH p = shortestPath((a)-[*..5]-(b)) RETURN p",
  };
}
