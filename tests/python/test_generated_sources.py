"""The generated grammar sources in src/query/grammar match what their
generators make of the committed inputs today.

Each generator writes its outputs beside its inputs, found from its own
location (two folders up is the repository). So the generator and its inputs
are copied into a temporary tree of the same shape, the generator runs there
with this Python, and every output must equal the committed file byte for
byte. A change to the grammar, or to a generator, committed without its
regenerated outputs fails here, with the command that regenerates them.
"""

import difflib
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
GRAMMAR = Path("src/query/grammar")

# generator, the inputs it reads (besides itself), the outputs it writes
GENERATORS = {
    "parser": (Path("scripts/grammar/gen_parser.py"), [GRAMMAR / "cypher.grammar"],
               [GRAMMAR / "rule.h", GRAMMAR / "rules_gen.cpp"]),
    "letter_table": (Path("scripts/grammar/gen_letter_table.py"), [],
                     [GRAMMAR / "letter_table.cpp"]),
}


def first_difference(committed: bytes, generated: bytes, name: str) -> str:
    diff = difflib.unified_diff(
        committed.decode("utf-8", "replace").splitlines(),
        generated.decode("utf-8", "replace").splitlines(),
        f"committed {name}", f"generated {name}", lineterm="", n=1)
    return "\n".join(list(diff)[:40])


@pytest.mark.parametrize("name", sorted(GENERATORS))
def test_generated_sources_match_their_generator(name, tmp_path):
    script, inputs, outputs = GENERATORS[name]
    if name == "letter_table":
        try:
            import unicodedata2  # noqa: F401  (the generator's pinned Unicode data)
        except ImportError as error:
            pytest.fail(f"unicodedata2 is missing ({error}): scripts/setup installs it from "
                        "requirements-dev.txt (or: .venv/bin/python -m pip install -r "
                        "requirements-dev.txt)", pytrace=False)
    for path in [script, *inputs]:
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ROOT / path, tmp_path / path)
    (tmp_path / GRAMMAR).mkdir(parents=True, exist_ok=True)
    run = subprocess.run([sys.executable, str(tmp_path / script)], cwd=tmp_path,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, f"{script} failed:\n{run.stdout}{run.stderr}"
    regenerate = f".venv/bin/python {script}"
    for output in outputs:
        generated = tmp_path / output
        assert generated.is_file(), f"{script} did not write {output}"
        committed = (ROOT / output).read_bytes()
        fresh = generated.read_bytes()
        assert committed == fresh, (
            f"{output} differs from what {script} makes of the committed inputs; "
            f"run `{regenerate}` and commit the result.\n"
            + first_difference(committed, fresh, output.name))
