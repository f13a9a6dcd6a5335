# SPDX-License-Identifier: LGPL-2.1-or-later
"""The .pyi stub names what the module has, with the same parameters."""
import ast
import pathlib
import re

import framefx

STUB = pathlib.Path(__file__).resolve().parent.parent / "framefx.pyi"


def public(names):
    return {name for name in names if not name.startswith("_") or name == "__version__"}


def documented_parameters(function):
    """The parameter names of the signature that leads the docstring."""
    signature = re.match(r"\w+\((.*)\)", function.__doc__.splitlines()[0]).group(1)
    return [part.split("=")[0].strip() for part in signature.split(",") if part.strip()]


def test_the_stub_matches_the_module():
    tree = ast.parse(STUB.read_text())
    top = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            top[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            top[node.target.id] = node
    assert public(top) == public(dir(framefx))

    methods = {}
    for node in top["Effect"].body:
        if isinstance(node, ast.FunctionDef):
            methods.setdefault(node.name, node)
        elif isinstance(node, ast.AnnAssign):
            methods[node.target.id] = node
    assert public(methods) == public(dir(framefx.Effect))
    for name in ("__init__", "process"):
        stub_parameters = [argument.arg for argument in methods[name].args.args[1:]]
        assert stub_parameters == documented_parameters(getattr(framefx.Effect, name))
    assert [argument.arg for argument in top["effects"].args.args] == \
        documented_parameters(framefx.effects)
