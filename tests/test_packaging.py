"""velmora as a user gets it: the release wheel installed with --no-index into a
new virtual environment and run there on nothing but glibc and its own
libraries, the C++ package built against by examples/cpp, the public headers
each compiled alone, the version everywhere the same, and the one line that a
build from source without the Debian -dev packages stops with."""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

import velmora

ROOT = Path(__file__).resolve().parents[1]
CMAKE = str(Path(sys.executable).with_name("cmake"))
CXX = os.environ.get("CXX", "c++")
HEADERS = sorted((ROOT / "core/include/velmora").glob("*.hpp"))
VERSION = re.search(r"project\(velmora VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)

# The libraries a manylinux wheel takes from the system: glibc's, and the C++
# runtime that the shared simdjson library (copied into velmora.libs/) needs.
# Each by the name before ".so", as ldd and the maps of a process name it.
SYSTEM = {"ld-linux-x86-64", "libc", "libm", "libpthread", "libdl", "librt", "libstdc++", "libgcc_s"}


def system(name):
    return name.split(".so")[0] in SYSTEM


# Run in the wheel's environment: the example, the command line and a limit-set
# file (whose reader, velmora._json, loads the JSON parser), then the shared
# objects the process has mapped.
IN_WHEEL_ENV = """
import json, runpy, sys
import velmora, velmora.cli
sys.argv = [{example!r}, *sys.argv[1:]]
runpy.run_path(sys.argv[0], run_name="__main__")
velmora.cli.main(["sets"])
velmora.load_limit_sets({limits!r})
with open("/proc/self/maps") as f:
    mapped = sorted({{line.split(maxsplit=5)[5].strip() for line in f if len(line.split(maxsplit=5)) == 6}})
print(json.dumps([path for path in mapped if ".so" in path]), file=sys.stderr)
"""


def run(*args, check=True, **kwargs):
    out = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=900, **kwargs)
    if check and out.returncode != 0:
        pytest.fail(f"{' '.join(map(str, args))} exited with {out.returncode}:\n{out.stdout}\n{out.stderr}")
    return out


def system_libraries(*names):
    """The files of the system's shared libraries of these names, as ld.so's
    cache lists them."""
    cache = run("ldconfig", "-p").stdout.splitlines()
    return sorted({os.path.realpath(line.split(" => ")[1]) for line in cache
                   if " => " in line and line.strip().split(".so")[0] in names})


@pytest.fixture(scope="module")
def hiding():
    """A command prefix: the command runs in a mount namespace of its own where
    the system's libsimdjson and libexpat are /dev/null, as on a machine
    without them."""
    hidden = system_libraries("libsimdjson", "libexpat")
    binds = "".join(f"mount --bind /dev/null {shlex.quote(f)} && " for f in hidden)
    prefix = ["unshare", "--mount", "sh", "-c", binds + 'exec "$@"', "hide"]
    for f in hidden:
        assert run(*prefix, "wc", "-c", f).stdout.split()[0] == "0"
    return prefix


def resolved(obj):
    """(name, path) of each library ld.so loads for a shared object, as ldd says."""
    for line in run("ldd", obj).stdout.splitlines():
        name, _, where = line.strip().partition(" => ")
        where = where.split(" (")[0]
        if where and not name.startswith("linux-vdso"):
            yield name, where


@pytest.fixture(scope="module")
def wheel():
    """The release wheel, built as a release is (build/wheel is reused)."""
    run(ROOT / "scripts/build-wheel.sh", cwd=ROOT)
    [path] = (ROOT / "dist").glob("velmora-*.whl")
    return path


@pytest.fixture(scope="module")
def wheel_env(wheel, tmp_path_factory):
    """A new virtual environment with the wheel installed from the file alone;
    returns its python and the directory the package is installed in."""
    env = tmp_path_factory.mktemp("wheel") / "venv"
    base = getattr(sys, "_base_executable", sys.executable)
    run(base, "-m", "venv", env)
    python = env / "bin/python"
    run(python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-index", wheel)
    site = run(python, "-c", "import velmora, os; print(os.path.dirname(os.path.dirname(velmora.__file__)))")
    return python, Path(site.stdout.strip())


@pytest.fixture(scope="module")
def cpp_package(wheel):
    """The C++ package installed with cmake --install from the wheel's build."""
    prefix = ROOT / "build/cpp-package"
    shutil.rmtree(prefix, ignore_errors=True)
    run(CMAKE, "--install", ROOT / "build/wheel", "--component", "dev", "--prefix", prefix)
    return prefix


def test_wheel_and_sdist(wheel):
    assert re.fullmatch(rf"velmora-{re.escape(VERSION)}-cp311-abi3-manylinux_2_\d+_x86_64\.whl", wheel.name)
    with zipfile.ZipFile(wheel) as z:
        top = {name.split("/")[0] for name in z.namelist()}
    assert top == {"velmora", "velmora.libs", f"velmora-{VERSION}.dist-info"}
    # The sdist builds the same wheel: the sources and build files, no build output.
    with tarfile.open(ROOT / f"dist/velmora-{VERSION}.tar.gz") as sdist:
        files = {name.split("/", 1)[1] for name in sdist.getnames() if "/" in name}
    assert {"CMakeLists.txt", "pyproject.toml", "core/cmake/velmoraConfig.cmake.in", "python/src/module.cpp"} <= files
    assert not {f for f in files if f.split("/")[0] in {"build", "dist", ".venv"}}


def test_wheel_runs_on_its_own_libraries(wheel_env, hiding):
    python, site = wheel_env
    inside = (site / "velmora", site / "velmora.libs")

    def own(path):
        return any(Path(path).is_relative_to(d) for d in inside)

    # What ld.so resolves for each shared object of the wheel.
    objects = sorted(p for d in inside for p in d.glob("*.so*"))
    assert any(p.name.startswith("libsimdjson") for p in objects)
    for obj in objects:
        for name, where in resolved(obj):
            assert own(where) or system(name), f"{obj.name} loads {name} from {where}"

    # What a process that runs the example, a command of the command line and
    # reads a limit-set file maps, where the system's simdjson and expat cannot
    # be loaded.
    script = IN_WHEEL_ENV.format(example=str(ROOT / "examples/assess.py"),
                                 limits=str(ROOT / "core/data/limits/iaea.json"))
    out = run(*hiding, python, "-I", "-c", script, ROOT / "examples/activated_steel.json", cwd=python.parent)
    assert "NOT CLEARABLE" in out.stdout
    mapped = json.loads(out.stderr.strip().splitlines()[-1])
    # The interpreter's own: its library, the standard library's extension
    # modules and what those load (libbz2 for _bz2, say).
    stdlib = Path(run(python, "-c", "import sysconfig; print(sysconfig.get_path('stdlib'))").stdout.strip())
    interpreter = {p for p in mapped if Path(p).name.startswith("libpython") or Path(p).is_relative_to(stdlib)}
    interpreter |= {os.path.realpath(where) for p in set(interpreter) for _, where in resolved(p)}
    for path in mapped:
        name = Path(path).name
        assert own(path) or system(name) or path in interpreter, f"the process maps {path}"
        if "simdjson" in name or "expat" in name:
            assert own(path), f"the process maps {path}"
    assert any("libsimdjson" in p and own(p) for p in mapped)

    assert run(*hiding, python.with_name("velmora"), "--version").stdout.strip() == f"velmora {VERSION}"
    assert "StrlSchV_unrestricted" in run(*hiding, python.with_name("velmora"), "sets").stdout


def test_version_is_one(wheel, wheel_env, cpp_package):
    python, _ = wheel_env
    script = "import importlib.metadata as m, velmora; print(m.version('velmora'), velmora.__version__)"
    installed = run(python, "-c", script).stdout.split()
    command = run(python.with_name("velmora"), "--version").stdout.strip()
    config = (cpp_package / "lib/cmake/velmora/velmoraConfigVersion.cmake").read_text()
    cmake = re.search(r'set\(PACKAGE_VERSION "([^"]+)"\)', config).group(1)
    assert (wheel.name.split("-")[1], *installed, command, cmake) == (VERSION, VERSION, VERSION, f"velmora {VERSION}",
                                                                        VERSION)


def test_cpp_consumer_builds_against_installed_package(cpp_package):
    build = ROOT / "build/consumer"
    run(CMAKE, "-S", ROOT / "examples/cpp", "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
        f"-DCMAKE_PREFIX_PATH={cpp_package}")
    run(CMAKE, "--build", build)
    out = run(build / "clearance").stdout
    steel = velmora.Material({"Fe56": 7.0e24, "Co59": 1.02e22, "Co-60": 1.2e14, "Ni-63": 9.2e15},
                             density=7.9, name="activated steel")
    assert out == str(velmora.clearance_index(steel, "StrlSchV_unrestricted"))


@pytest.mark.parametrize("requested", ["0.1", "0.3", "1.0", "0.2.9"])
def test_cpp_consumer_asking_another_version_is_told(cpp_package, tmp_path, requested):
    (tmp_path / "CMakeLists.txt").write_text(
        f"cmake_minimum_required(VERSION 3.26)\nproject(app LANGUAGES NONE)\nfind_package(velmora {requested} REQUIRED)\n")
    out = run(CMAKE, "-S", tmp_path, "-B", tmp_path / "build", f"-DCMAKE_PREFIX_PATH={cpp_package}", check=False)
    assert out.returncode != 0
    text = " ".join(out.stderr.split())
    assert f'compatible with requested version "{requested}"' in text
    assert f"version: {VERSION}" in text


@pytest.fixture(scope="module")
def standard_library_headers(tmp_path_factory):
    """Every header the whole C++ standard library pulls in: those a public
    header may include besides its own."""
    return set(compile_header("bits/stdc++.h", tmp_path_factory.mktemp("std"), angled=True))


def compile_header(header, directory, angled=False):
    """Compiles a translation unit that includes only `header`; returns the
    files it read."""
    depfile = directory / "deps.d"
    include = f"<{header}>" if angled else f'"{header}"'
    run(CXX, "-std=c++23", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", f"-I{ROOT / 'core/include'}",
        "-MD", "-MF", depfile, "-x", "c++", "-", input=f"#include {include}\n")
    deps = depfile.read_text().replace("\\\n", " ").split(":", 1)[1].split()
    return {os.path.realpath(d) for d in deps if d != "-"}


@pytest.mark.parametrize("header", HEADERS, ids=[h.name for h in HEADERS])
def test_public_header_stands_alone(header, tmp_path, standard_library_headers):
    read = compile_header(f"velmora/{header.name}", tmp_path)
    ours = str(ROOT / "core/include/velmora")
    foreign = sorted(f for f in read if not f.startswith(ours) and f not in standard_library_headers)
    assert foreign == []


@pytest.mark.parametrize("disabled, named", [
    (["simdjson"], "libsimdjson-dev"),
    (["EXPAT"], "libexpat1-dev"),
    (["simdjson", "EXPAT"], "libsimdjson-dev libexpat1-dev"),
])
def test_source_build_without_dev_packages_names_them(tmp_path, disabled, named):
    # CMAKE_DISABLE_FIND_PACKAGE_<name> makes find_package fail as on a machine
    # without the package.
    defines = [f"-Ccmake.define.CMAKE_DISABLE_FIND_PACKAGE_{name}=ON" for name in disabled]
    out = run(sys.executable, "-m", "pip", "wheel", "--disable-pip-version-check", "--no-build-isolation", "--no-deps",
              "-w", tmp_path / "dist", f"-Cbuild-dir={tmp_path / 'build'}", *defines, ROOT, check=False)
    assert out.returncode != 0
    text = out.stdout + out.stderr
    line = ("velmora needs the simdjson and expat development files to build from source: "
            f"on Debian or Ubuntu, sudo apt-get install {named}")
    assert [l.strip() for l in text.splitlines() if "apt-get install" in l] == [line]
    assert "Could not find a package configuration file" not in text
