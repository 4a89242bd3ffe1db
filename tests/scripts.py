"""The repository's scripts (tools, examples) loaded as modules, for the tests of their parts."""
import importlib.util


def load(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module
