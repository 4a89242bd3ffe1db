"""A mutation fuzzer of the Python readers of the activation codes' outputs
(velmora.io.read_openmc_depletion and read_fispact), over the repository's fixtures.

Plain random mutations from a seed (no coverage guidance): byte flips and
truncation of either kind of file; attribute and dataset surgery with h5py on
OpenMC's results (wrong shapes, types, values, links, missing objects); number
and field corruption, dropped, doubled and renumbered lines in FISPACT-II's
text. Each case is read in a forked child, so that a crash or a hang is caught
as one, and must end as

- a ReadError (or an UnknownNuclideError, for a name that became another), or
- a result equal to the clean file's, or, where the mutation may have written
  another well-formed file (a flipped digit or byte of the data), a result
  whose every inventory is finite and non-negative, whose times run forward
  and whose shutdown step is at shutdown;

never another exception, a crash or a hang. A failing input is kept under
fuzz/regressions/python_readers/ (named by reader and seed) and replayed first
on every run.

    python fuzz/python_readers.py --seconds 20              # both readers, 20 s each (CI)
    python fuzz/python_readers.py --seconds 3600 --seed 7   # a long run by hand
    python fuzz/python_readers.py --replay                  # the kept inputs only

The fixtures are read from $VELMORA_SHARED/fixtures (default tests/data, the
copies the tests read); the run needs velmora, h5py and pypact importable.
"""

from __future__ import annotations

import argparse
import math
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
REGRESSIONS = HERE / "regressions" / "python_readers"
SHARED = Path(os.environ.get("VELMORA_SHARED") or HERE.parent / "tests" / "data")
OPENMC_SEEDS = ("pwr_pin_no_transport_days.h5", "pwr_pin_with_transport.h5")
FISPACT_SEEDS = ("test31.out", "test91.out")
CASE_TIMEOUT = 60.0  # s: a case slower than this is a hang

# Exit codes of the child that reads one case.
REFUSED, SAME, OTHER_VALID, BROKE = 0, 1, 2, 3


# ---------------------------------------------------------------- what a result is

def summary(result) -> tuple:
    """Everything a reader's result gives, as plain values to compare."""
    from velmora.io import DepletionResults
    if isinstance(result, DepletionResults):
        atoms = tuple(tuple(sorted(result.atoms(m, s).items())) for m in result.material_ids for s in range(len(result)))
        return (result.material_ids, tuple(sorted(result.volumes.items())), result.times, result.end_times,
                result.source_rates, result.shutdown_step, result.first_cooling_step, atoms)
    return (result.intervals, result.irradiation_times, result.cooling_times, result.total_activities,
            result.shutdown_step, result.first_cooling_step,
            tuple(tuple(sorted(result.atoms(s).items())) for s in range(len(result))),
            tuple(result.density(s) for s in range(len(result))))


def check_invariants(result) -> None:
    """What any result read must hold, whatever file it came from."""
    from velmora.io import DepletionResults
    if isinstance(result, DepletionResults):
        assert all(b > a for a, b in zip(result.times, result.times[1:])), "times out of order"
        assert all(e >= s for s, e in zip(result.times, result.end_times)), "a step ends before it starts"
        assert all(math.isfinite(r) and r >= 0 for r in result.source_rates), "a bad source rate"
        if result.shutdown_step is not None:
            assert result.times[result.shutdown_step] == result.shutdown, "shutdown step not at shutdown"
        for m in result.material_ids:
            volume = result.volumes[m]
            assert volume is None or (math.isfinite(volume) and volume > 0), "a bad volume"
            for s in range(len(result)):
                assert all(math.isfinite(v) and v > 0 for v in result.atoms(m, s).values()), "bad atoms"
            series = result.cooling_series(m)
            assert all(t >= 0 for t in series), "a cooling time before shutdown"
        return
    assert all(t >= 0 and math.isfinite(t) for t in result.cooling_times), "a bad cooling time"
    assert all(b > a for a, b in zip(result.intervals, result.intervals[1:])), "intervals out of order"
    if result.shutdown_step is not None:
        assert result.cooling_times[result.shutdown_step] == 0.0, "shutdown step not at shutdown"
    for s in range(len(result)):
        assert all(math.isfinite(v) and v > 0 for v in result.atoms(s).values()), "bad atoms"
    series = result.cooling_series()
    assert list(series) == sorted(series), "cooling series out of order"


def read(reader: str, path: str):
    from velmora.io import read_fispact, read_openmc_depletion
    return (read_openmc_depletion if reader == "openmc" else read_fispact)(path, drop_unknown=True)


def judge(reader: str, path: str, clean: tuple, exact: bool) -> tuple[int, str]:
    """Reads one case: how it ended, and what to say of a failure."""
    import warnings

    import velmora
    from velmora.io import ReadError
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            result = read(reader, path)
            got = summary(result)
            if got == clean:
                return SAME, ""
            check_invariants(result)
    except (ReadError, velmora.UnknownNuclideError):
        return REFUSED, ""
    except Exception:  # the property: nothing else escapes
        return BROKE, traceback.format_exc()
    if exact:
        return BROKE, "a damaged file read as another result, not refused"
    return OTHER_VALID, ""


def run_case(reader: str, path: str, clean: tuple, exact: bool) -> tuple[int | None, str]:
    """judge() in a forked child: (its code, its message), or (None, why) for a crash or a hang."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child
        os.close(read_end)
        code, text = BROKE, ""
        try:
            code, text = judge(reader, path, clean, exact)
        finally:
            os.write(write_end, text.encode("utf-8", "replace")[:20000])
            os._exit(code)
    os.close(write_end)
    deadline = time.monotonic() + CASE_TIMEOUT
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(read_end)
            return None, f"hang: no answer in {CASE_TIMEOUT:g} s"
        time.sleep(0.002)
    chunks = []
    while chunk := os.read(read_end, 65536):
        chunks.append(chunk)
    os.close(read_end)
    text = b"".join(chunks).decode("utf-8", "replace")
    if os.WIFSIGNALED(status):
        return None, f"crash: signal {os.WTERMSIG(status)}"
    return os.WEXITSTATUS(status), text


# ---------------------------------------------------------------- mutations

JUNK_NUMBERS = ("***********", "3.8795GE+19", "1.2X+03", "nan", "NaN", "-1.0E+03", "1E+999", "inf", "", "0",
                "1.0E+300", "-0.0E+00", "1.234-100", "12", "E+05", "1..2E+03")


def mutate_text(rng: random.Random, data: bytes) -> tuple[bytes, bool]:
    """A damaged copy of FISPACT-II output, and whether it is surely damaged (so must be refused or read as the clean
    file reads)."""
    text = data.decode("latin-1")
    kind = rng.randrange(8)
    if kind == 0:  # byte flips
        b = bytearray(data)
        for _ in range(rng.randint(1, 8)):
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
        return bytes(b), False
    if kind == 1:  # cut short
        return data[:rng.randrange(len(data))], False
    lines = text.splitlines(keepends=True)
    i = rng.randrange(len(lines))
    if kind == 2:  # a number of a line made junk
        numbers = list(re.finditer(r"[-+]?\d+\.\d+E[-+]\d+", lines[i]))
        if numbers:
            m = rng.choice(numbers)
            junk = rng.choice(JUNK_NUMBERS)
            lines[i] = lines[i][:m.start()] + junk.rjust(len(m.group())) + lines[i][m.end():]
        return "".join(lines).encode("latin-1"), False
    if kind == 3:  # a line dropped
        del lines[i]
        return "".join(lines).encode("latin-1"), False
    if kind == 4:  # a line doubled
        lines.insert(i, lines[i])
        return "".join(lines).encode("latin-1"), False
    if kind == 5:  # an interval renumbered
        headers = [j for j, line in enumerate(lines) if "TIME INTERVAL" in line]
        if headers:
            j = rng.choice(headers)
            lines[j] = re.sub(r"TIME INTERVAL\s*\d+", f"TIME INTERVAL{rng.randint(-2, 40):4d}", lines[j], count=1)
        return "".join(lines).encode("latin-1"), False
    if kind == 6:  # a field of a header made junk: surely damaged
        headers = [j for j, line in enumerate(lines) if "TIME INTERVAL" in line]
        j = rng.choice(headers) if headers else i
        field = rng.choice(("TIME IS", "FLUX AMP IS"))
        junk = rng.choice(("**********", "1.0X+03", "abc", "-1.0E+00", "1E+999"))
        changed = re.sub(re.escape(field) + r"\s+\S+", f"{field} {junk}", lines[j], count=1)
        surely = changed != lines[j]
        lines[j] = changed
        return "".join(lines).encode("latin-1"), surely
    # a stretch of lines shuffled
    a = rng.randrange(len(lines))
    b = min(len(lines), a + rng.randint(2, 20))
    part = lines[a:b]
    rng.shuffle(part)
    lines[a:b] = part
    return "".join(lines).encode("latin-1"), False


def h5_surgery(rng: random.Random, path: str) -> bool:
    """Attribute and dataset surgery on a copy of OpenMC's results; True where the result is surely damaged."""
    import h5py
    import numpy as np
    with h5py.File(path, "r+") as f:
        nuclides = list(f["nuclides"])
        materials = list(f["materials"])
        kind = rng.randrange(9)
        values = [np.full(rng.choice((0, 2, 1000)), 1), "text", 1.5, np.array([[1, 2], [3, 4]]), -1, 2**40,
                  np.float64("nan"), np.zeros((), dtype=[("a", "i4"), ("b", "f8")])]
        if kind == 0:
            f["nuclides"][rng.choice(nuclides)].attrs["atom number index"] = rng.choice(values)
            return True
        if kind == 1:  # a volume may become another good one
            name = rng.choice(("index", "volume"))
            f["materials"][rng.choice(materials)].attrs[name] = rng.choice(values)
            return name == "index"
        if kind == 2:  # a dataset replaced by one of another type or shape
            name = rng.choice(("number", "time", "source_rate"))
            shape = f[name].shape
            del f[name]
            choice = rng.randrange(4)
            if choice == 0:
                f[name] = np.full(shape, b"x")
            elif choice == 1:
                f.create_dataset(name, shape=(10**7,) + shape[1:], dtype=float)
            elif choice == 2:
                f[name] = np.zeros(shape + (2,))
            else:
                f[name] = np.full(shape, rng.choice((np.nan, -1.0, np.inf)))
            return True
        if kind == 3:  # a link where an object belongs
            where = rng.choice(("materials", "nuclides"))
            name = f"{where}/{rng.choice(materials if where == 'materials' else nuclides)}"
            del f[name]
            f[name] = rng.choice((h5py.SoftLink("/nowhere"), h5py.SoftLink("/materials"),
                                  h5py.ExternalLink("elsewhere.h5", "/x")))
            return True
        if kind == 4:  # an object removed
            del f[rng.choice(["number", "time", "source_rate", "materials", "nuclides",
                              f"nuclides/{rng.choice(nuclides)}", f"materials/{rng.choice(materials)}"])]
            return True
        if kind == 5:  # a nuclide renamed to another spelling of one already there, or of none
            old = rng.choice(nuclides)
            new = rng.choice((old.replace("_m1", "m") if "_m1" in old else re.sub(r"(\D+)(\d+)", r"\1-\2", old),
                              "Xx999", "Zz1"))
            if new not in nuclides:
                f.move(f"nuclides/{old}", f"nuclides/{new}")
            return False
        if kind == 6:  # root attributes
            f.attrs[rng.choice(("version", "filetype"))] = rng.choice(values[:4] + [np.array([1, 2, 3, 4])])
            return False
        if kind == 7:  # times or sources edited in place
            time_ = f["time"][()]
            time_.flat[rng.randrange(time_.size)] = rng.choice((np.nan, -5.0, 1e300, 0.0))
            f["time"][...] = time_
            return False
        data = f["number"][()]
        data.flat[rng.randrange(data.size)] = rng.choice((np.nan, -1e30, np.inf, 0.0))
        f["number"][...] = data
        return False


def mutate_h5(rng: random.Random, data: bytes, directory: str) -> tuple[bytes, bool]:
    kind = rng.randrange(3)
    if kind == 0:
        b = bytearray(data)
        for _ in range(rng.randint(1, 16)):
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
        return bytes(b), False
    if kind == 1:
        return data[:rng.randrange(len(data))], False
    path = os.path.join(directory, "surgery.h5")
    Path(path).write_bytes(data)
    surely = h5_surgery(rng, path)
    return Path(path).read_bytes(), surely


# ---------------------------------------------------------------- the runs

def seeds(reader: str) -> list[Path]:
    folder = SHARED / "fixtures" / reader
    return [folder / name for name in (OPENMC_SEEDS if reader == "openmc" else FISPACT_SEEDS)
            if (folder / name).exists()]


def keep(reader: str, seed: int, data: bytes, why: str) -> Path:
    REGRESSIONS.mkdir(parents=True, exist_ok=True)
    path = REGRESSIONS / f"{reader}-{seed}{'.h5' if reader == 'openmc' else '.out'}"
    path.write_bytes(data)
    path.with_suffix(path.suffix + ".txt").write_text(why)
    return path


def replay(log=print) -> list[str]:
    """Every kept input read once more: it must be refused or read, never anything else."""
    failures = []
    for path in sorted(REGRESSIONS.glob("*")) if REGRESSIONS.exists() else []:
        if path.suffix not in (".h5", ".out"):
            continue
        reader = "openmc" if path.suffix == ".h5" else "fispact"
        code, text = run_case(reader, str(path), (), False)
        if code not in (REFUSED, SAME, OTHER_VALID):
            failures.append(f"{path.name}: {text}")
            log(f"FAIL {path.name}: {text}")
    return failures


def fuzz(reader: str, seconds: float, seed: int, cases: int | None = None, log=print) -> list[str]:
    """Mutates the reader's fixtures for `seconds` (or `cases` cases) from `seed`; the failures found."""
    rng = random.Random(seed)
    failures: list[str] = []
    inputs = [(p, p.read_bytes()) for p in seeds(reader)]
    if not inputs:
        log(f"{reader}: no fixtures under {SHARED / 'fixtures'}; nothing fuzzed")
        return failures
    clean = {p: summary(read(reader, str(p))) for p, _ in inputs}
    end = time.monotonic() + seconds
    done = outcomes = 0
    counts = {REFUSED: 0, SAME: 0, OTHER_VALID: 0}
    with tempfile.TemporaryDirectory(prefix="velmora-fuzz-") as directory:
        while (cases is None and time.monotonic() < end) or (cases is not None and done < cases):
            case_seed = rng.randrange(2**32)
            case_rng = random.Random(case_seed)
            source, data = case_rng.choice(inputs)
            if reader == "openmc":
                mutated, surely = mutate_h5(case_rng, data, directory)
            else:
                mutated, surely = mutate_text(case_rng, data)
            path = os.path.join(directory, "case.h5" if reader == "openmc" else "case.out")
            Path(path).write_bytes(mutated)
            code, text = run_case(reader, path, clean[source], surely)
            done += 1
            if code in counts:
                counts[code] += 1
                outcomes += 1
                continue
            kept = keep(reader, case_seed, mutated, f"{source.name}, case seed {case_seed}:\n{text}")
            failures.append(f"{kept.name}: {text.strip().splitlines()[-1] if text.strip() else text}")
            log(f"FAIL {reader} case {case_seed} of {source.name}, kept as {kept}:\n{text}")
    log(f"{reader}: {done} cases from seed {seed}: {counts[REFUSED]} refused, {counts[SAME]} read as the clean file, "
        f"{counts[OTHER_VALID]} read as another well-formed file, {len(failures)} failures")
    return failures


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=20.0, help="time per reader (default 20)")
    parser.add_argument("--seed", type=int, default=None, help="the seed (default: from the clock, printed)")
    parser.add_argument("--reader", choices=("openmc", "fispact", "both"), default="both")
    parser.add_argument("--replay", action="store_true", help="only replay the kept regression inputs")
    args = parser.parse_args(argv)
    failures = replay()
    if not args.replay:
        seed = args.seed if args.seed is not None else int(time.time())
        print(f"seed {seed}")
        for reader in (("openmc", "fispact") if args.reader == "both" else (args.reader,)):
            failures += fuzz(reader, args.seconds, seed)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
