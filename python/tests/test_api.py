"""The package's face: every name it exports has a docstring and a stub in _velqa.pyi whose
parameters (names, order, which have defaults) are the extension's own, as pybind11 states them
in each docstring's first line."""

import ast
import re
from pathlib import Path

import velqa

STUB = Path(velqa.__file__).with_name("_velqa.pyi")


def stub_signatures():
    """{"read": [(name, has default)], "Partial.add": [...], ...} from the stub, self left out."""
    tree = ast.parse(STUB.read_text())
    found = {}

    def params(f):
        args = f.args.args
        defaults = [False] * (len(args) - len(f.args.defaults)) + [True] * len(f.args.defaults)
        return [(a.arg, d) for a, d in zip(args, defaults) if a.arg != "self"]

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = params(node)
        elif isinstance(node, ast.ClassDef):
            found[node.name] = None
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    found[f"{node.name}.{item.name}"] = params(item)
    return found


def bound_signature(obj, name):
    """(name, has default) of the parameters in pybind11's first docstring line."""
    first = obj.__doc__.splitlines()[0]
    match = re.fullmatch(rf"{re.escape(name)}\((.*)\) -> .*", first)
    assert match, first
    out = []
    for part in filter(None, (p.strip() for p in match.group(1).split(", "))):
        head, _, default = part.partition(" = ")
        arg = head.split(":")[0]
        if arg != "self":
            out.append((arg, bool(default)))
    return out


def test_every_export_has_its_stub_and_docstring():
    stubs = stub_signatures()
    for name in velqa.__all__:
        assert name in stubs, f"{name} has no stub"
        obj = getattr(velqa, name)
        assert obj.__doc__ and obj.__doc__.strip(), f"{name} has no docstring"
        if stubs[name] is not None:
            assert bound_signature(obj, name) == stubs[name], name
            assert len(obj.__doc__.strip().splitlines()) > 1, f"{name}: a signature alone"

    methods = {k.split(".", 1)[1] for k in stubs if k.startswith("Partial.")}
    public = {k for k in vars(velqa.Partial) if not k.startswith("_")} | {"__init__"}
    assert methods == public
    for method in methods:
        obj = getattr(velqa.Partial, method)
        if isinstance(obj, property):
            assert obj.__doc__, method
            continue
        assert obj.__doc__, method
        assert bound_signature(obj, method) == stubs[f"Partial.{method}"], method
