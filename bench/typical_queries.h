// The typical statements the parse and build benchmarks time.
#pragma once

namespace kestravel::bench {

// Query texts held as compile-time constants: a filtered variable-length match, a create with
// mixed property types, a batch merge and a two-part aggregation. Outside values such as $name and
// $rows stay in the text as parameters.
inline constexpr const char* kMatchQuery =
    "MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b:Person) WHERE b.age > 30 AND a <> b "
    "RETURN b.name AS name, count(*) AS friends ORDER BY friends DESC LIMIT 10";
inline constexpr const char* kCreateQuery =
    "CREATE (n:Person {name: 'Bob', age: 42, email: 'bob@example.com', tags: ['a', 'b'], "
    "active: true}) RETURN n";
// One MERGE with both ON CREATE and ON MATCH, so two alternative SET branches.
inline constexpr const char* kUnwindQuery =
    "UNWIND $rows AS row MERGE (n:Item {id: row.id}) ON CREATE SET n.name = row.name, "
    "n.price = row.price ON MATCH SET n.updated = timestamp() RETURN count(n)";
inline constexpr const char* kMultiPartQuery =
    "MATCH (u:User)-[:BOUGHT]->(p:Product) WITH u, collect(p) AS items WHERE size(items) > 2 "
    "UNWIND items AS i RETURN u.id, i.sku ORDER BY u.id";

}  // namespace kestravel::bench
