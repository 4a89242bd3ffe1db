"""The README runs as written.

Every ```python block and every shell command of README.md is run in order in
a scratch folder holding the files the README names: the Python blocks in one
namespace, the commands as the reader would type them. Where the README shows
what comes out (the lines of comments after a print at the start of a line, a
literal after an expression, a console's output), that is what must come out.
The commands that install or build are not run; SKIPPED lists each, and why.

The whole README runs in one child process (this file, run as a script): it
registers limit sets, which last as long as the process does.
"""
from __future__ import annotations

import ast
import contextlib
import io
import json
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import traceback
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
FIXTURES = ROOT / "tests" / "data" / "fixtures"

# The commands that are not run, each with the reason.
SKIPPED = {
    "pip install velmora-*-cp311-abi3-manylinux_2_36_x86_64.whl": "installs the wheel into the reader's environment",
    "sudo apt-get install g++ python3-dev python3-venv libsimdjson-dev libexpat1-dev":
        "installs system packages",
    "pip install .": "builds and installs the package from source",
    "cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release": "configures a C++ build of minutes",
    "cmake --build build/release": "a C++ build of minutes",
    "cmake --install build/release --component dev --prefix /opt/velmora": "installs the C++ library",
    "scripts/run-example.sh": "sets up a machine (apt-get, a .venv, a wheel) before running the example",
    "scripts/run-tests.sh": "runs every test, this one among them",
}

# The files the README names, from the repository, by their name in the scratch folder.
COPIED = {
    "examples/activated_steel.json": ROOT / "examples" / "activated_steel.json",
    "examples/site_tables.json": ROOT / "examples" / "site_tables.json",
    "examples/chain_example.xml": ROOT / "examples" / "chain_example.xml",
    "depletion_results.h5": FIXTURES / "openmc" / "activated_steel_depletion.h5",
    "run.out": FIXTURES / "fispact" / "test127.out",
}

# The files the README uses without showing them (those it shows with `cat`
# are written from what it shows).
WRITTEN = {
    "drum-18.csv": "nuclide,amount\n# drum 18\nCs-137,0.8\nCo-60,-0.5\n",
    "stream-c.csv": "nuclide,fraction\nCo60,0.5\nCs137,0.3\nNi63,0.2\n",
}


# ---------------------------------------------------------------- reading the README

def fenced_blocks(text):
    """(language, first line number of the body, body lines) of each fenced block."""
    blocks, lines, i = [], text.splitlines(), 0
    while i < len(lines):
        opened = re.fullmatch(r"```(\w*)", lines[i])
        if not opened:
            i += 1
            continue
        start = i + 1
        end = lines.index("```", start)
        blocks.append((opened.group(1), start + 1, lines[start:end]))
        i = end + 1
    return blocks


def steps(text):
    """The README in order as steps: ("python", line, code), ("shell", line,
    command) and ("console", line, command, expected output)."""
    out = []
    for language, line, body in fenced_blocks(text):
        if language == "python":
            out.append(("python", line, "\n".join(body) + "\n"))
        elif language == "sh":
            for k, command in enumerate(body):
                command = command.split(" #", 1)[0].strip()
                if command and not command.startswith("#"):
                    out.append(("shell", line + k, command))
        elif language == "console":
            k = 0
            while k < len(body):
                assert body[k].startswith("$ "), f"README line {line + k}: a console block starts each command with '$ '"
                end = k + 1
                while end < len(body) and not body[end].startswith("$ "):
                    end += 1
                out.append(("console", line + k, body[k][2:], "".join(s + "\n" for s in body[k + 1:end])))
                k = end
    return out


def shown_files(all_steps):
    """The files the console blocks show with `cat`, by name."""
    return {step[2].split()[1]: step[3] for step in all_steps if step[0] == "console" and step[2].startswith("cat ")}


# ---------------------------------------------------------------- what the README shows

def output_claims(code):
    """The output a block shows after each print at the start of a line:
    {line of the print (1-based in the block): expected text}."""
    claims, lines = {}, code.splitlines()
    for i, line in enumerate(lines):
        if not line.startswith("print("):
            continue
        shown = []
        for after in lines[i + 1:]:
            if not after.startswith("#"):
                break
            shown.append(after[2:] if after.startswith("# ") else after[1:])
        if shown:
            claims[i + 1] = "".join(s + "\n" for s in shown)
    return claims


def shown_text_matches(expected, actual):
    """Whether `actual` is `expected`, where "..." in `expected` stands for any text."""
    pattern = ".*?".join(re.escape(part) for part in expected.split("..."))
    return re.fullmatch(pattern, actual, flags=re.S) is not None


def literal_claim(comment):
    """The literal a comment starts with (a number, string, tuple, list, dict,
    None or a bool, numbers cut short with "..."), or no claim."""
    if comment.startswith("array(") and ")" in comment:
        inner = literal_claim(comment[len("array("):comment.index(")")])
        return None if inner is None else (list(inner[0]), inner[1])
    for end in range(len(comment), 0, -1):
        if end < len(comment) and comment[end] not in " :;,":
            continue
        text = comment[:end]
        if not text or text[0] not in "([{'\"-0123456789NTF":
            return None
        try:
            return (ast.literal_eval(re.sub(r"(\d)\.\.\.", r"\1", text)),
                    set(re.findall(r"(-?\d[\d.]*(?:e[-+]?\d+)?)\.\.\.", text)))
        except (ValueError, SyntaxError, MemoryError, RecursionError):
            continue
    return None


def agrees(shown, actual, cut):
    """Whether `actual` is what the README shows: a number to the digits shown
    (cut short where "..." follows it), containers element by element."""
    if isinstance(shown, bool) or shown is None:
        return actual is shown or actual == shown
    if isinstance(shown, (int, float)):
        if isinstance(actual, bool) or not isinstance(actual, (int, float)):
            return False
        text = repr(shown)
        if shown == 0:
            return actual == 0
        digits = len(text.split("e")[0].replace("-", "").replace(".", "").lstrip("0")) or 1
        rounded = float(f"{actual:.{digits}g}") == shown
        if text in cut:  # more digits follow: rounded or cut short
            scale = 10 ** (math.floor(math.log10(abs(shown))) - digits + 1)
            return rounded or 0 <= (actual - shown) * math.copysign(1, shown) < scale
        return rounded
    if isinstance(shown, str):
        return actual == shown
    if isinstance(shown, dict):
        return isinstance(actual, dict) and list(shown) == list(actual) and all(
            agrees(v, actual[k], cut) for k, v in shown.items())
    if isinstance(shown, (tuple, list)):
        if type(actual).__name__ == "ndarray":
            actual = actual.tolist()
        return (isinstance(actual, (tuple, list)) and (type(shown) is type(actual)) and len(shown) == len(actual)
                and all(agrees(s, a, cut) for s, a in zip(shown, actual)))
    return False


# ---------------------------------------------------------------- running it (in the child process)

def command_line(command):
    """The argument list of a shell command that is run: `velmora` and `python` as the reader has them."""
    args = shlex.split(command)
    if args[0] == "velmora":
        return [sys.executable, "-m", "velmora", *args[1:]]
    if args[0] == "python":
        return [sys.executable, *args[1:]]
    if args[0] == "cat":
        return args
    raise AssertionError(f"the README command {command!r} is neither run nor listed in SKIPPED")


def run_python(code, namespace, line):
    """Runs a block statement by statement, numbered as README.md numbers its
    lines; each claim the block makes is checked (see output_claims and
    literal_claim)."""
    results = []
    padded = "\n" * (line - 1) + code  # so that tracebacks give README's line numbers
    tree = ast.parse(padded, filename="README.md")
    lines = padded.splitlines()
    printed_by_line = {}
    for statement in tree.body:
        buffer = io.StringIO()
        with contextlib.redirect_stdout(buffer):
            if isinstance(statement, ast.Expr):
                value = eval(compile(ast.Expression(statement.value), "README.md", "eval"), namespace)
            else:
                exec(compile(ast.Module([statement], []), "README.md", "exec"), namespace)
        printed_by_line[statement.lineno] = buffer.getvalue()
        source = lines[statement.end_lineno - 1]
        comment = source.split("  #", 1)[1].strip() if "  #" in source else ""
        if isinstance(statement, ast.Expr):
            if not comment:  # the value shown in the comment lines after it
                below = []
                for after in lines[statement.end_lineno:]:
                    if not after.startswith("#"):
                        break
                    below.append(after.lstrip("# "))
                comment = " ".join(below)
            claim = literal_claim(comment)
            if claim is not None:
                shown, cut = claim
                results.append({"line": statement.end_lineno, "what": comment,
                                "ok": agrees(shown, value, cut), "actual": repr(value)})
        elif (isinstance(statement, ast.Assign) and len(statement.targets) == 1
              and isinstance(statement.targets[0], ast.Name)):
            # name = ...   # TypeName(...): the object's repr, as shown
            assigned = namespace[statement.targets[0].id]
            if comment.startswith(type(assigned).__name__ + "("):
                results.append({"line": statement.end_lineno, "what": comment,
                                "ok": shown_text_matches(comment, repr(assigned)), "actual": repr(assigned)})
    for at, expected in output_claims(padded).items():
        actual = printed_by_line.get(at, "")
        results.append({"line": at, "what": expected, "ok": shown_text_matches(expected, actual), "actual": actual})
    return results


def run_all(folder):
    text = README.read_text(encoding="utf-8")
    all_steps = steps(text)
    for name, content in {**WRITTEN, **shown_files(all_steps)}.items():
        (folder / name).write_text(content, encoding="utf-8")
    for name, source in COPIED.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, folder / name)
    os.chdir(folder)
    namespace = {"__name__": "__readme__"}
    report = []
    for step in all_steps:
        kind, line = step[0], step[1]
        entry = {"kind": kind, "line": line, "claims": []}
        try:
            if kind == "python":
                entry["claims"] = run_python(step[2], namespace, line)
            elif step[2] in SKIPPED:
                entry["skipped"] = SKIPPED[step[2]]
            else:
                done = subprocess.run(command_line(step[2]), capture_output=True, text=True, timeout=600)
                entry.update(command=step[2], status=done.returncode, out=done.stdout, err=done.stderr)
                if kind == "console":
                    entry["claims"].append({"line": line, "what": step[3], "ok": done.stdout + done.stderr == step[3],
                                            "actual": done.stdout + done.stderr})
        except Exception:  # noqa: BLE001 - reported to the test, which fails on it
            entry["error"] = traceback.format_exc()
        report.append(entry)
    return report


if __name__ == "__main__":
    json.dump(run_all(Path(sys.argv[1])), sys.stdout)
    sys.exit(0)


# ---------------------------------------------------------------- the tests

import pytest  # noqa: E402

# The commands whose exit status is not 0 on purpose: what the README shows is an error.
FAILING = {"velmora assess drum-18.csv": 1}


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    folder = tmp_path_factory.mktemp("readme")
    env = {**os.environ, "MPLBACKEND": "Agg", "PYTHONWARNINGS": "ignore::DeprecationWarning"}
    done = subprocess.run([sys.executable, __file__, str(folder)], capture_output=True, text=True,
                          env=env, timeout=1800)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


STEPS = steps(README.read_text(encoding="utf-8"))


@pytest.mark.parametrize("index", range(len(STEPS)), ids=[f"{s[0]}-line-{s[1]}" for s in STEPS])
def test_each_step_runs_and_shows_what_the_readme_says(report, index):
    entry = report[index]
    assert (entry["kind"], entry["line"]) == STEPS[index][:2]
    assert "error" not in entry, f"README line {entry['line']}:\n{entry['error']}"
    if "status" in entry:
        assert entry["status"] == FAILING.get(entry["command"], 0), entry["err"]
    wrong = [c for c in entry["claims"] if not c["ok"]]
    assert not wrong, "\n".join(f"README line {c['line']} shows\n{c['what']}\nbut it is\n{c['actual']}"
                                for c in wrong)


def test_every_skipped_command_is_still_in_the_readme():
    commands = {s[2] for s in STEPS if s[0] in ("shell", "console")}
    assert set(SKIPPED) <= commands


@pytest.mark.parametrize(("comment", "actual", "agreed"), [
    ("(7709.6..., False)", (7709.68, False), True),
    ("(7709.6..., False)", (7709.55, False), True),
    ("(7709.6..., False)", (7709.5, False), False),
    ("(7709.6..., False)", (7709.75, False), False),
    ("(7709.6..., False)", (7709.68, True), False),
    ("0.1", 0.1, True),
    ("0.1", 0.2, False),
    ("array([18.4, 0.35])", [18.38, 0.349], True),
    ("array([18.4, 0.35])", [18.38, 0.36], False),
    ("[('Ba137', 0.05300549), ('Ba137_m1', 0.94699451)]", [("Ba137", 0.05300549), ("Ba137_m1", 0.94699451)], True),
    ("{'Co59': 0.0, 'Co60': 767.9...}", {"Co59": 0.0, "Co60": 768.0}, False),
    ("{'Co59': 0.0, 'Co60': 767.9...}", {"Co59": 0.0, "Co60": 767.896}, True),
    ("{'Co59': 0.0, 'Co60': 767.9...}", {"Co60": 767.896, "Co59": 0.0}, False),
    ("'Class A'", "Class A", True),
    ("None: not within the file's 100 years", None, True),
    ("None: not within the file's 100 years", 0.0, False),
    ("the release sets it meets, best margin first", None, None),
])
def test_a_comment_after_an_expression_is_checked_to_the_digits_it_shows(comment, actual, agreed):
    claim = literal_claim(comment)
    if agreed is None:
        assert claim is None
    else:
        assert agrees(claim[0], actual, claim[1]) is agreed
