"""The type stubs describe the module as it is: mypy's stubtest compares every
name, signature and default of velmora/_core.pyi with the imported module."""

import subprocess
import sys

import pytest


def test_stubs_match_the_module(tmp_path):
    pytest.importorskip("mypy.stubtest")
    config = tmp_path / "mypy.ini"
    config.write_text(f"[mypy]\ncache_dir = {tmp_path / 'cache'}\n")
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "velmora._core", "--mypy-config-file", str(config)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    assert result.returncode == 0, result.stdout + result.stderr
