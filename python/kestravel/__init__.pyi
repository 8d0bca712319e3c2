"""Python module for the Kestravel Graph Database"""

from collections.abc import Sequence
from typing import Any, SupportsFloat, SupportsIndex, TypeAlias, final

__all__ = ["KestravelClient", "QueryResult", "ServerStatus"]

# Names of the stub only (private, so that nothing suggests importing them).
# A parameter value: None, bool, int, float, str, a dict with str keys, or
# any other sequence (list, tuple, range, bytes) of such values.
_ParameterValue: TypeAlias = Any
_Real: TypeAlias = SupportsFloat | SupportsIndex

@final
class KestravelClient:
    """Python client for the Kestravel Graph Database.

    Create with `KestravelClient.embedded()` for in-process mode
    or `KestravelClient.connect(url)` for remote mode.
    """

    @staticmethod
    def embedded() -> KestravelClient:
        """Create an in-process embedded client (no server needed)"""
    @staticmethod
    def connect(url: str) -> KestravelClient:
        """Connect to a running Kestravel server via HTTP"""
    def query(
        self, cypher: str, graph: str = "default", params: dict[str, _ParameterValue] | None = None
    ) -> QueryResult:
        """Execute a Cypher query"""
    def query_readonly(
        self, cypher: str, graph: str = "default", params: dict[str, _ParameterValue] | None = None
    ) -> QueryResult:
        """Execute a read-only Cypher query"""
    def status(self, graph: str = "default") -> ServerStatus:
        """Get server status"""
    def ping(self) -> str:
        """Ping the server"""
    def delete_graph(self, graph: str = "default") -> None:
        """Delete a graph"""
    def list_graphs(self) -> list[str]:
        """List graphs"""
    def page_rank(
        self,
        label: str | None = None,
        edge_type: str | None = None,
        damping: _Real = 0.85,
        iterations: SupportsIndex = 20,
        tolerance: _Real = 1e-6,
    ) -> dict[int, float]:
        """Run PageRank on the graph.
        Returns dict mapping node_id -> score.
        iterations from 0 to 10000, damping from 0 to 1, tolerance 0 or more (RuntimeError otherwise)."""
    def wcc(self, label: str | None = None, edge_type: str | None = None) -> dict[str, Any]:
        """Detect weakly connected components.
        Returns dict with 'components' (dict of component_id -> list of node IDs) and 'component_count'."""
    def scc(self, label: str | None = None, edge_type: str | None = None) -> dict[str, Any]:
        """Detect strongly connected components.
        Returns dict with 'components' and 'component_count'."""
    def bfs(
        self,
        source: SupportsIndex,
        target: SupportsIndex,
        label: str | None = None,
        edge_type: str | None = None,
    ) -> dict[str, Any] | None:
        """Breadth-first search from source to target.
        Returns dict with 'path' (list of node IDs, source first) and 'cost' (the number of
        relationships, a float), or None if no path.
        Follows each relationship only from its start node to its end node, as stored: a path
        that needs one the other way is not found (None). For either direction, use Cypher:
        MATCH p = shortestPath((a)-[*]-(b)) WHERE id(a) = $source AND id(b) = $target.
        source and target are node ids, integers of 0 or more (RuntimeError otherwise)."""
    def dijkstra(
        self,
        source: SupportsIndex,
        target: SupportsIndex,
        label: str | None = None,
        edge_type: str | None = None,
        weight_property: str | None = None,
    ) -> dict[str, Any] | None:
        """Dijkstra's shortest path from source to target (weighted).
        Returns dict with 'path' (list of node IDs, source first) and 'cost' (the sum of the
        weights, a float), or None if no path.
        Follows each relationship only from its start node to its end node, as stored: a path
        that needs one the other way is not found (None). Cypher's shortestPath((a)-[*]-(b))
        takes either direction but counts hops; for weights both ways, store both directions.
        source and target are node ids, integers of 0 or more (RuntimeError otherwise)."""
    def pca(
        self, properties: Sequence[str], label: str | None = None, n_components: SupportsIndex = 2
    ) -> dict[str, Any]:
        """Run PCA on node numeric properties.
        Returns dict with 'components', 'explained_variance', 'explained_variance_ratio',
        'mean', 'std_dev', 'n_samples', 'n_features'.
        n_components 0 or more (RuntimeError otherwise)."""
    def triangle_count(self, label: str | None = None, edge_type: str | None = None) -> int:
        """Count triangles in the graph."""
    def create_vector_index(
        self, label: str, property: str, dimensions: SupportsIndex, metric: str = "cosine"
    ) -> None:
        """Create a vector index for a label/property.
        metric: "cosine", "l2", "dot" or "inner_product".
        An index that exists with the same dimensions and metric is kept, vectors and all;
        with others it is refused ("already exists"). dimensions 1 or more (RuntimeError otherwise)."""
    def add_vector(
        self, label: str, property: str, node_id: SupportsIndex, vector: Sequence[_Real]
    ) -> None:
        """Add a vector for a node in a vector index, replacing the node's earlier vector there.
        node_id is a node id, an integer of 0 or more (RuntimeError otherwise). MemoryError when
        the index cannot grow for it; the index is then unchanged."""
    def vector_search(
        self, label: str, property: str, query_vector: Sequence[_Real], k: SupportsIndex = 10
    ) -> list[tuple[int, float]]:
        """Search for k nearest neighbors. Returns list of (node_id, distance) tuples,
        nearest first, each node once; the distance is 1 - cosine similarity ("cosine"),
        the Euclidean distance ("l2") or 1 - dot product ("dot"). k must be 1 or more
        (RuntimeError otherwise)."""
    def schema(self, graph: str = "default") -> str:
        """Get schema summary for the graph.
        In embedded mode, returns a string with node/edge type counts.
        In remote mode, fetches from the /api/schema endpoint."""
    def explain(self, cypher: str, graph: str = "default") -> QueryResult:
        """Return the EXPLAIN plan for a Cypher query without executing it."""
    def profile(self, cypher: str, graph: str = "default") -> QueryResult:
        """Execute a Cypher query with PROFILE instrumentation."""
    def execute_script(self, script: str, graph: str = "default") -> list[QueryResult]:
        """Execute a multi-statement Cypher script.
        Splits on semicolons and executes each statement in order.
        Returns a list of QueryResult objects.
        Each statement is all-or-nothing: one that fails changes nothing. The
        statements before a failing one are not undone: their changes stay, and
        the failing statement's error is raised."""

@final
class QueryResult:
    """Query result returned from Cypher queries"""

    @property
    def columns(self) -> list[str]:
        """The column names, in order."""
    @property
    def records(self) -> list[list[Any]]:
        """One list of values per row, in column order."""
    @property
    def nodes(self) -> list[dict[str, Any]]:
        """The nodes the rows hold, each once, as dicts with 'id', 'labels' and 'properties'."""
    @property
    def edges(self) -> list[dict[str, Any]]:
        """The relationships the rows hold, each once, as dicts with 'id', 'source', 'target',
        'type' and 'properties'."""
    def __len__(self) -> int: ...

@final
class ServerStatus:
    """Server status information"""

    @property
    def status(self) -> str: ...
    @property
    def version(self) -> str: ...
    @property
    def nodes(self) -> int: ...
    @property
    def edges(self) -> int: ...
