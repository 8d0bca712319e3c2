"""The package's type information: the stub and its py.typed marker where
PEP 561 puts them, every stub name present at runtime, the stub's
docstrings the runtime's own, the keys the documented dicts name the keys
returned, and mypy's stubtest against the installed package."""
import ast
import importlib.util
import inspect
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import kestravel

PACKAGE = Path(kestravel.__file__).parent
STUB = PACKAGE / "__init__.pyi"


def test_the_package_ships_its_stub_with_the_py_typed_marker():
    assert Path(kestravel.__file__).name == "__init__.py"
    assert STUB.is_file()
    assert (PACKAGE / "py.typed").is_file()
    assert ast.get_docstring(ast.parse(STUB.read_text())) == kestravel.__doc__


def stub_tree():
    return ast.parse(STUB.read_text())


def test_every_public_name_of_the_stub_exists_at_runtime():
    for node in stub_tree().body:
        if isinstance(node, ast.ClassDef):
            names = [node.name]
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names = [node.target.id]
        elif isinstance(node, ast.Assign):
            names = [t.id for t in node.targets if isinstance(t, ast.Name)]
        else:
            continue
        for name in names:
            if name.startswith("_") and not name.startswith("__"):
                continue  # the stub's own aliases
            assert hasattr(kestravel, name), name
    for name in kestravel.__all__:
        assert isinstance(getattr(kestravel, name), type)
        assert getattr(kestravel, name).__module__ == "kestravel"


def stub_docstrings():
    """(class name, member name or None, docstring) of every documented
    class, method and property of the stub."""
    for node in stub_tree().body:
        if not isinstance(node, ast.ClassDef):
            continue
        yield node.name, None, ast.get_docstring(node)
        for member in node.body:
            if isinstance(member, ast.FunctionDef) and ast.get_docstring(member) is not None:
                yield node.name, member.name, ast.get_docstring(member)


def runtime_doc(cls_name, member):
    owner = getattr(kestravel, cls_name)
    if member is None:
        return inspect.cleandoc(owner.__doc__)
    attribute = inspect.getattr_static(owner, member)
    if isinstance(attribute, staticmethod):
        attribute = attribute.__func__
    return inspect.cleandoc(attribute.__doc__)


@pytest.mark.parametrize("cls_name, member, doc", list(stub_docstrings()),
                         ids=lambda v: v if isinstance(v, str) and "\n" not in v and len(v) < 40 else "")
def test_stub_docstrings_are_the_runtime_docstrings(cls_name, member, doc):
    assert runtime_doc(cls_name, member) == doc


def documented_keys(doc):
    """The quoted names of a docstring's "Returns dict with ..." sentence."""
    sentence = doc[doc.index("Returns dict with"):]
    sentence = sentence[:sentence.index(".") if "." in sentence else len(sentence)]
    return set(re.findall(r"'([a-z_]+)'", sentence))


@pytest.fixture
def weighted(client):
    client.query("CREATE (a:P {x: 1.0, y: 2.0})-[:R {w: 2.0}]->(b:P {x: 3.0, y: 1.0})-[:R {w: 1.0}]->"
                 "(c:P {x: 0.0, y: 5.0})")
    return client


CALLS = [
    ("bfs", lambda c: c.bfs(1, 3)),
    ("dijkstra", lambda c: c.dijkstra(1, 3, weight_property="w")),
    ("wcc", lambda c: c.wcc()),
    ("scc", lambda c: c.scc()),
    ("pca", lambda c: c.pca(["x", "y"])),
]


@pytest.mark.parametrize("name, call", CALLS, ids=[c[0] for c in CALLS])
def test_documented_keys_are_the_keys_returned(weighted, name, call):
    doc = getattr(kestravel.KestravelClient, name).__doc__
    assert set(call(weighted)) == documented_keys(doc)


def test_query_result_documents_its_node_and_relationship_keys(weighted):
    result = weighted.query("MATCH (a)-[r]->(b) RETURN a, r LIMIT 1")
    [node] = [n for n in result.nodes]
    [edge] = result.edges
    assert set(node) == set(re.findall(r"'([a-z_]+)'", kestravel.QueryResult.nodes.__doc__))
    assert set(edge) == set(re.findall(r"'([a-z_]+)'", kestravel.QueryResult.edges.__doc__))


def test_mypy_finds_the_stub_of_the_installed_package():
    pytest.importorskip("mypy")
    program = (
        "import kestravel\n"
        "client = kestravel.KestravelClient.embedded()\n"
        "reveal_type(client.query('RETURN 1'))\n"
        "reveal_type(client.bfs(1, 2))\n"
        "client.query(1)\n"
    )
    # Run away from the source tree, so that only the installed package is seen.
    with tempfile.TemporaryDirectory() as where:
        out = subprocess.run(
            [sys.executable, "-m", "mypy", "--no-incremental", "--python-executable", sys.executable, "-c", program],
            cwd=where, capture_output=True, text=True, timeout=600,
        )
    text = out.stdout + out.stderr
    assert "missing library stubs or py.typed marker" not in text, text
    assert 'Revealed type is "kestravel.QueryResult"' in text, text
    assert re.search(r'Revealed type is "(builtins\.)?dict\[(builtins\.)?str, Any\] \| None"', text), text
    assert 'Argument 1 to "query" of "KestravelClient" has incompatible type "int"' in text, text


def test_stubtest_passes():
    pytest.importorskip("mypy")
    if importlib.util.find_spec("mypy.stubtest") is None:
        pytest.skip("mypy without stubtest")
    allowlist = Path(__file__).with_name("stubtest_allowlist.txt")
    with tempfile.TemporaryDirectory() as where:
        out = subprocess.run(
            [sys.executable, "-m", "mypy.stubtest", "kestravel", "--allowlist", str(allowlist)],
            cwd=where, capture_output=True, text=True, timeout=600,
            env={**os.environ, "MYPY_FORCE_COLOR": "0"},
        )
    assert out.returncode == 0, out.stdout + out.stderr
