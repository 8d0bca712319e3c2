"""A short embedded session: build a small social graph, query it, rank it
with PageRank and find similar people through a vector index.

Run with the module installed (scripts/setup does it):
    .venv/bin/python examples/quickstart.py
"""
import kestravel

client = kestravel.KestravelClient.embedded()
print(client)

# Create people and who follows whom, in one script.
client.execute_script(
    """
    CREATE (:Person {name: 'Alice', age: 34});
    CREATE (:Person {name: 'Bob', age: 27});
    CREATE (:Person {name: 'Carol', age: 45});
    CREATE (:Person {name: 'Dave', age: 31});
    """
)
for follower, followed in [("Alice", "Bob"), ("Bob", "Carol"), ("Dave", "Carol"), ("Alice", "Carol")]:
    client.query(
        "MATCH (a:Person {name: $a}), (b:Person {name: $b}) CREATE (a)-[:FOLLOWS]->(b)",
        params={"a": follower, "b": followed},
    )
print(client.status())

# Match: who follows Carol, oldest first.
result = client.query(
    "MATCH (p:Person)-[:FOLLOWS]->(:Person {name: 'Carol'}) RETURN p.name AS name, p.age AS age "
    "ORDER BY age DESC"
)
print(result)
for name, age in result.records:
    print(f"  {name} ({age}) follows Carol")

# An algorithm: PageRank over the FOLLOWS relationships.
ids = {name: node_id for name, node_id in client.query("MATCH (p:Person) RETURN p.name, id(p)").records}
names = {node_id: name for name, node_id in ids.items()}
scores = client.page_rank(label="Person", edge_type="FOLLOWS")
print("PageRank:")
for node_id, score in sorted(scores.items(), key=lambda item: -item[1]):
    print(f"  {names[node_id]:<6} {score:.3f}")

# A vector search: interests as 3-dimensional embeddings.
client.create_vector_index("Person", "interests", 3, metric="cosine")
interests = {"Alice": [0.9, 0.1, 0.0], "Bob": [0.8, 0.2, 0.1], "Carol": [0.0, 0.1, 0.9], "Dave": [0.1, 0.9, 0.2]}
for name, vector in interests.items():
    client.add_vector("Person", "interests", ids[name], vector)
print("Closest to Alice's interests:")
for node_id, distance in client.vector_search("Person", "interests", interests["Alice"], k=3):
    print(f"  {names[node_id]:<6} distance {distance:.3f}")

print(client.schema())
