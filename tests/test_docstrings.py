"""Every public name says how to call it, in numpydoc's sections: a class has
its docstring; a function or method has a Parameters section when it takes
parameters, Returns when it returns something and Raises when it raises. A
property has a docstring.

What a function returns and whether it raises is read from its source (a
`return` of a value, a `raise`), or for the extension module from the type
stubs (a return type other than None) and its argument matching (each function
of it that takes arguments refuses one of the wrong type).
"""
from __future__ import annotations

import ast
import importlib
import inspect
import re
import textwrap
from pathlib import Path

import pytest

import velmora

MODULES = ["velmora", "velmora._core", "velmora.io", "velmora.iso11929", "velmora.plot"]

# Names whose docstrings are written on other branches, to be merged: the
# nuclide vectors' (velmora/vector.py).

STUBS = Path(velmora._core.__file__).with_name("_core.pyi")
if not STUBS.exists():  # a build tree's stage links the extension beside the package's files
    STUBS = Path(velmora.__file__).resolve().with_name("_core.pyi")


def stub_returns():
    """{"name" or "Class.name": its return annotation as written} from the type stubs."""
    out = {}
    tree = ast.parse(STUBS.read_text(encoding="utf-8"))

    def visit(body, prefix):
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                out[prefix + node.name] = ast.unparse(node.returns) if node.returns else None
            elif isinstance(node, ast.ClassDef):
                visit(node.body, prefix + node.name + ".")
    visit(tree.body, "")
    return out


STUB_RETURNS = stub_returns()


def public_names(module_name):
    module = importlib.import_module(module_name)
    names = getattr(module, "__all__", None)
    if names is None:
        names = [n for n in dir(module) if not n.startswith("_")
                 and getattr(getattr(module, n), "__module__", None) == module_name]
    return [(f"{module_name}.{n}", getattr(module, n)) for n in names]


def members(cls):
    """The public methods and properties a class defines itself."""
    for name, value in vars(cls).items():
        if name.startswith("_"):
            continue
        if isinstance(value, (staticmethod, classmethod)):
            value = value.__func__
        if isinstance(value, property) or type(value).__name__ in ("getset_descriptor", "member_descriptor"):
            yield name, value, "property"
        elif callable(value):
            yield name, value, "function"


def targets():
    seen, out = set(), []
    for module_name in MODULES:
        for qualified, obj in public_names(module_name):
            if inspect.ismodule(obj) or not callable(obj) or id(obj) in seen:
                continue
            seen.add(id(obj))
            if inspect.isclass(obj):
                out.append((qualified, obj, "class", None))
                if issubclass(obj, BaseException):
                    continue
                for name, member, kind in members(obj):
                    out.append((f"{qualified}.{name}", member, kind, obj))
            else:
                out.append((qualified, obj, "function", None))
    return out


TARGETS = targets()


def sections(doc):
    """The numpydoc section titles of a docstring."""
    lines = inspect.cleandoc(doc or "").splitlines()
    return {lines[i].strip() for i in range(len(lines) - 1)
            if lines[i].strip() and re.fullmatch(r"-{3,}", lines[i + 1].strip())
            and len(lines[i + 1].strip()) == len(lines[i].strip())}


def parameters(function):
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        return []
    return [p for p in signature.parameters if p not in ("self", "cls")]


def python_source(function):
    try:
        source = textwrap.dedent(inspect.getsource(function))
    except (OSError, TypeError):
        return None
    return ast.parse(source).body[0]


def returns_something(function, owner, tree):
    if tree is None:  # the extension module: its stubs say
        key = f"{owner.__name__}.{function.__name__}" if owner is not None else function.__name__
        annotation = STUB_RETURNS.get(key)
        return annotation not in (None, "None")
    if any(isinstance(node, (ast.Yield, ast.YieldFrom)) for node in ast.walk(tree)):
        return True
    return any(isinstance(node, ast.Return) and node.value is not None
               and not (isinstance(node.value, ast.Constant) and node.value.value is None)
               for node in ast.walk(tree) if not isinstance(node, ast.Lambda))


def raises(function, tree):
    if tree is None:  # a function of the extension module refuses arguments of the wrong type
        return bool(parameters(function))
    return any(isinstance(node, ast.Raise) for node in ast.walk(tree))


def what_is_missing(obj, kind, owner):
    doc = inspect.getdoc(obj) if kind != "property" else obj.__doc__
    if not doc or not doc.strip():
        return ["a docstring"]
    if kind in ("class", "property"):
        return []
    tree = python_source(obj)
    if tree is not None and not isinstance(tree, (ast.FunctionDef, ast.AsyncFunctionDef)):
        tree = None
    found = sections(obj.__doc__)
    needed = []
    if parameters(obj):
        needed.append("Parameters")
    if returns_something(obj, owner, tree):
        needed.append("Yields" if tree is not None and inspect.isgeneratorfunction(obj) else "Returns")
    if raises(obj, tree):
        needed.append("Raises")
    return [f"a {section} section" for section in needed if section not in found]


@pytest.mark.parametrize(("qualified", "obj", "kind", "owner"), TARGETS, ids=[t[0] for t in TARGETS])
def test_every_public_name_is_documented_in_numpydoc_sections(qualified, obj, kind, owner):
    missing = what_is_missing(obj, kind, owner)
    assert not missing, f"{qualified} lacks " + ", ".join(missing)


@pytest.mark.parametrize(("doc", "expected"), [
    ("Text.\n\nParameters\n----------\nx : float\n    A length [cm].\n", {"Parameters"}),
    ("Text.\n\n    Returns\n    -------\n    float\n", {"Returns"}),
    ("Parameters\n---\n", set()),  # an underline must be as long as its title
    ("A line\n\n-----\n", set()),
    (None, set()),
])
def test_sections_are_read_as_numpydoc_writes_them(doc, expected):
    assert sections(doc) == expected


def test_the_extension_module_s_signatures_stay_the_first_line_of_each_docstring():
    # The argument matcher reads them there; inspect shows them as the signature.
    for qualified, obj, kind, _ in TARGETS:
        if kind == "function" and type(obj).__name__ in ("builtin_function_or_method", "method_descriptor"):
            if obj.__text_signature__ is None and getattr(obj, "__module__", "") == "velmora._core":
                pytest.fail(f"{qualified} has lost its signature")
