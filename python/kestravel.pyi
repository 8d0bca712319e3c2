"""Python module for the Kestravel Graph Database"""

from typing import final

__all__ = ["KestravelClient", "QueryResult", "ServerStatus"]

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

@final
class QueryResult:
    """Query result returned from Cypher queries"""

@final
class ServerStatus:
    """Server status information"""
