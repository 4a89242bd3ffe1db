"""The package's modules import one another in one direction only: no module
of velmora imports, directly or through others, a module that imports it, and
none imports another module's private names."""
import ast
import importlib
from pathlib import Path

import pytest

import velmora

PACKAGE = Path(velmora.__file__).resolve().parent
MODULES = sorted(PACKAGE.rglob("*.py"))

# Private names still imported across modules, with the module that imports each.
KNOWN_PRIVATE: set[tuple[str, str, str]] = set()


def module_name(path: Path) -> str:
    parts = path.relative_to(PACKAGE.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


NAMES = {module_name(path) for path in MODULES}


def imports(path: Path):
    """(module imported, name taken from it or None) for every import statement of the file,
    at any depth: inside functions and under TYPE_CHECKING alike."""
    name = module_name(path)
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield alias.name, None
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                anchor = package.split(".")[: len(package.split(".")) - node.level + 1]
                base = ".".join(anchor + ([base] if base else []))
            for alias in node.names:
                full = f"{base}.{alias.name}"
                # `from velmora import _core` imports a module; `from velmora import Material` a name.
                if full in NAMES or full == "velmora._core":
                    yield full, None
                else:
                    yield base, alias.name


def graph() -> dict[str, set[str]]:
    return {module_name(path): {target for target, _ in imports(path) if target in NAMES and
                                target != module_name(path)}
            for path in MODULES}


IMPORTABLE = [path for path in MODULES if path.name != "__main__.py"]  # those run the command


@pytest.mark.parametrize("path", IMPORTABLE, ids=[module_name(p) for p in IMPORTABLE])
def test_every_module_imports(path):
    importlib.import_module(module_name(path))


def test_no_module_imports_one_that_imports_it():
    edges = graph()
    cycles = []

    def visit(module, trail):
        for target in sorted(edges[module]):
            if target in trail:
                cycles.append(trail[trail.index(target):] + [target])
            elif target not in done:
                visit(target, trail + [target])
        done.add(module)

    done: set[str] = set()
    for module in sorted(edges):
        if module not in done:
            visit(module, [module])
    assert not cycles, "\n".join(" -> ".join(cycle) for cycle in cycles)


def test_no_module_imports_another_modules_private_names():
    found = {(module_name(path), source, name) for path in MODULES for source, name in imports(path)
             if name is not None and name.startswith("_") and not name.startswith("__")
             and source.startswith("velmora") and source != "velmora._core"}
    assert found <= KNOWN_PRIVATE, sorted(found - KNOWN_PRIVATE)
