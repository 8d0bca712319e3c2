"""Python module for the Kestravel Graph Database"""

from kestravel._kestravel import KestravelClient, QueryResult, ServerStatus

__all__ = ["KestravelClient", "QueryResult", "ServerStatus"]
