"""What a hostile or careless caller can do, and what the module must do then:
raise the right exception, never abort, never answer from a misread input."""

import math
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import velmora
from velmora import DecayData, LimitSet, Material


def run_python(code, **kwargs):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=300, **kwargs)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /dev/zero and RLIMIT_AS")
def test_running_out_of_memory_raises_memory_error():
    out = run_python("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        import velmora
        for call in (lambda: velmora.DecayData.from_chain_xml("/dev/zero"),
                     lambda: velmora.load_limit_sets("/dev/zero"),
                     lambda: velmora.normalise("C" * (700 << 20))):
            try:
                call()
                print("no error")
            except MemoryError:
                print("MemoryError")
        print(velmora.half_life("Co60"))
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["MemoryError"] * 3 + ["166344200.0"]


@pytest.mark.parametrize("text, message", [
    ('<x/><nuclide name="Co60" half_life="3"/>', "is not readable as a depletion chain: junk after document element"),
    ('<c><nuclide name="Co60"/></c>text', "is not readable as a depletion chain"),
    ('<c><nuclide name="Co60" half_life="3" half_life="4"/></c>', "duplicate attribute"),
    ('<c><nuclide name="Co60" half_life="nan(1)"/></c>', "has half_life 'nan(1)', which is not a number"),
    ('<c><nuclide xmlns:name="urn:x" name="Co60" half_life="0"/></c>', "has half_life '0'. A half-life must be"),
])
def test_chain_files_that_must_not_be_read(tmp_path, text, message):
    path = tmp_path / "chain.xml"
    path.write_text(text)
    with pytest.raises(ValueError, match=re.escape(message)):
        DecayData.from_chain_xml(path)


def test_namespace_declarations_are_not_attributes(tmp_path):
    path = tmp_path / "chain.xml"
    path.write_text('<c><nuclide xmlns:name="urn:x" name="Co60" xmlns:half_life="urn:y" half_life="5"/></c>')
    assert DecayData.from_chain_xml(path).half_life("Co60") == 5.0


def test_overflow_never_reaches_an_answer():
    heavy = Material.from_masses({"Fe56": 1e290, "Co60": 1.0})
    assert math.isfinite(heavy.activity()) and heavy.activity() > 0.0
    dense = Material({"Fe56": 1e22, "Co60": 1.0}, density=1e305).activity("Bq/m3", by_nuclide=True)
    assert dense["Fe56"] == 0.0 and math.isfinite(dense["Co60"])
    with pytest.raises(ValueError, match="over-determined"):
        Material.from_masses({"Fe56": 100.0}, density=1e200, volume=1e200).mass
    assert Material({"Co60": 1e307}).mass == pytest.approx(1e307 / 6.02214076e23 * 59.933815536)
    with pytest.raises(ValueError, match="add up to an infinite mass"):
        Material({"Co60": 1e308, "Co-60": 1e308})
    with pytest.raises(ValueError, match="beyond the range of a double"):
        Material.from_specific_activities({"Co60": 1e10}, density=1e305).activity("Bq/m3")


def test_only_failed_conversions_carry_the_note():
    m = Material({"Fe56": 1e22, "Co60": 1e10})
    for call, kind in [(lambda: m.activity("bq/g"), ValueError),
                       (lambda: velmora.alpha_activity(m, "bq/g"), ValueError),
                       (lambda: velmora.get_limit_set("nrc_long"), KeyError),
                       (lambda: velmora.clearance_index(m, "nrc_long"), KeyError)]:
        with pytest.raises(kind) as caught:
            call()
        # An unknown set name may carry a "did you mean" note, never the note of a failed conversion.
        assert not [n for n in getattr(caught.value, "__notes__", []) if not n.startswith("did you mean")]
    with pytest.raises(TypeError) as caught:
        m.activity(3)
    assert caught.value.__notes__ == ["while processing 'units'"]


@pytest.mark.skipif(not hasattr(os, "mkfifo") or not hasattr(signal, "setitimer"), reason="needs FIFOs and timers")
def test_a_read_interrupted_by_a_signal_goes_on(tmp_path):
    fifo = tmp_path / "chain.fifo"
    chain = '<depletion_chain><nuclide name="Co60" half_life="5"/></depletion_chain>'

    def write_slowly():
        try:
            with open(fifo, "w") as f:
                f.write(chain[:20])
                f.flush()
                time.sleep(0.3)
                f.write(chain[20:])
        except BrokenPipeError:
            pass  # the reader stopped

    def read(handler):
        os.mkfifo(fifo)
        writer = threading.Thread(target=write_slowly)
        writer.start()
        previous = signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
        try:
            return DecayData.from_chain_xml(fifo)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
            writer.join(timeout=10)
            os.unlink(fifo)

    ticks = []
    assert read(lambda *_: ticks.append(1)).half_life("Co60") == 5.0
    assert ticks  # the read was interrupted, and went on

    class Stop(Exception):
        pass

    def stop(*_):
        raise Stop
    with pytest.raises(Stop):
        read(stop)


def control_key_calls(tmp_path):
    """Calls whose error message quotes a key or name holding a control character."""
    file = tmp_path / "sets.json"
    file.write_text('{"sets": [{"name": "s", "label": "l", "units": "Bq/g", "limits": {}, "comm\\u0000ent": 1}]}')
    return [
        lambda: Material({"Co\x0160": 1.0}),
        lambda: Material.from_specific_activities({"Co60\x00": 1.0}),
        lambda: LimitSet("s", "l", "Bq/g", {"Co60": 1.0, "Co60\n": 2.0}),
        lambda: LimitSet("s", "l", "Bq/g", {"Co60": 1.0}, dynamic_rule="rule\x07"),
        lambda: velmora.assess_many(["Co60", "Co60\t"], np.ones((1, 2))),
        lambda: velmora.load_limit_sets(file),
        lambda: velmora.get_limit_set("x\x1b[31m"),
        lambda: velmora.register_limit_set(LimitSet("a\x01", "l", "Bq/g", {"Co60": 1.0})),
        lambda: DecayData({"Co60\x85": 1.0, "Co60": 2.0}),
    ]


def test_control_characters_in_keys_are_escaped_in_messages(tmp_path):
    for call in control_key_calls(tmp_path):
        with pytest.raises(Exception) as caught:
            call()
        text = str(caught.value.args[0])
        assert not re.search("[\x00-\x1f\x7f-\x9f]", text), text
        assert re.search(r"\\x(0[0179a]|1b|85)", text), text


FIFO_READERS = {
    "DecayData.from_chain_xml": ('<depletion_chain><nuclide name="Co60" half_life="5"/></depletion_chain>',
                                 "velmora.DecayData.from_chain_xml(fifo).half_life('Co60')", "5.0"),
    "DecayChain.from_chain_xml": ('<depletion_chain><nuclide name="Co60" half_life="5"><decay type="beta-" '
                                  'target="Ni60" branching_ratio="1.0"/></nuclide><nuclide name="Ni60"/>'
                                  '</depletion_chain>',
                                  "velmora.DecayChain.from_chain_xml(fifo).half_life('Co60')", "5.0"),
    "load_limit_sets": ('{"sets": [{"name": "f", "label": "F", "units": "Bq/g", "limits": {"Co60": 0.5}}]}',
                        "velmora.load_limit_sets(fifo)[0].limits['Co60']", "0.5"),
}


@pytest.mark.skipif(not hasattr(os, "mkfifo") or not hasattr(signal, "alarm"), reason="needs FIFOs and alarms")
@pytest.mark.parametrize("reader", FIFO_READERS)
def test_a_file_read_lets_other_threads_run(tmp_path, reader):
    # The FIFO's writer is a Python thread that writes after 2 s; an alarm
    # fires after 1 s. A read holding the interpreter lock would never let
    # the writer run, and would wait for it for ever.
    content, read, expected = FIFO_READERS[reader]
    script = textwrap.dedent(f"""
        import os, signal, threading, time
        import velmora
        fifo = {str(tmp_path / "input.fifo")!r}
        os.mkfifo(fifo)
        def write_later():
            time.sleep(2.0)
            with open(fifo, "w") as f:
                f.write({content!r})
        alarms = []
        signal.signal(signal.SIGALRM, lambda *_: alarms.append(time.monotonic()))
        writer = threading.Thread(target=write_later)
        started = time.monotonic()
        writer.start()
        signal.alarm(1)
        value = {read}
        done = time.monotonic()
        writer.join()
        # the handler ran during the read, and the read waited for the writer
        print(value, len(alarms), 0.5 < alarms[0] - started < done - started, done - started >= 1.9)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.split() == [expected, "1", "True", "True"]


def test_set_names_compare_exactly():
    velmora.register_limit_set(LimitSet("a\\ud800", "backslash", "Bq/g", {"Co60": 1.0}))
    assert velmora.get_limit_set("a\\ud800").label == "backslash"
    with pytest.raises(KeyError, match=r"unknown limit set 'a\\\\ud800'"):
        velmora.get_limit_set("a\ud800")
    with pytest.raises(KeyError):
        velmora.clearance_index(Material({"Co60": 1.0}), "a\ud800")


def test_a_set_with_nan_is_equal_to_itself():
    s = LimitSet("nan", "nan", "Bq/g", {"Co60": 1.0}, limits_upper={"C14": float("nan")})
    same = velmora.get_limit_set(s)
    assert same == s and not same != s and hash(same) == hash(s)
    assert s != LimitSet("nan", "nan", "Bq/g", {"Co60": 1.0}, limits_upper={"C14": 1.0})


SUBINTERPRETER = """
import collections.abc, warnings
import velmora

class Names(collections.abc.Sequence):
    def __len__(self):
        return 1
    def __getitem__(self, i):
        if i:
            raise IndexError(i)
        return "H3"

def use():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        velmora.Material({"Co60": 1.0, "Cs137": 1.0})
    s = velmora.LimitSet("x", "x", "Bq/g", {"Co60": 1.0}, unlimited=Names())
    velmora.normalise("Co-60")
    return len(caught), s.unlimited
"""


def test_a_destroyed_subinterpreter_leaves_nothing_behind():
    # The module's cached objects (warnings.warn, Sequence, the name strs)
    # belong to each interpreter that imports it.
    code = SUBINTERPRETER + textwrap.dedent(f"""
        import _xxsubinterpreters as interpreters
        interpreter = interpreters.create()
        interpreters.run_string(interpreter, {SUBINTERPRETER + "use()"!r})
        interpreters.destroy(interpreter)
        print(use())
    """)
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "(1, ('H3',))"


# The bidirectional controls: embeddings, overrides and isolates. Raw, each reorders the text after it, so
# that a name holding U+202E shows the rest of its line reversed.
BIDI = [chr(c) for c in (*range(0x202A, 0x202F), *range(0x2066, 0x206A))]


@pytest.mark.parametrize("control", BIDI)
def test_bidirectional_controls_in_names_are_escaped_in_the_html(control):
    name = f"drum{control}17 \x1b[31m"
    material = Material.from_specific_activities({"Co60": 0.3, "Cs137": 1.5}, name=name, density=1.0)
    result = velmora.clearance_index(material, "EU_BSS_clearance")
    shown = f"drum\\u{ord(control):04x}17 \\x1b[31m"
    for page in (material._repr_html_(), result._repr_html_(), velmora.report(material, cooling=False).html):
        assert not re.search("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]", page)
        assert shown in page


@pytest.mark.parametrize("control", BIDI)
def test_bidirectional_controls_in_names_are_escaped_on_the_terminal(tmp_path, control):
    unsafe = re.compile("[\u202a-\u202e\u2066-\u2069]")
    escape = f"\\u{ord(control):04x}"
    (tmp_path / f"drum{control}.csv").write_text("nuclide,amount\nCo-60,0.3\n", encoding="utf-8")
    (tmp_path / "bad.csv").write_text(f"nuclide,amount\nCo{control}60,0.3\n", encoding="utf-8")
    command = [sys.executable, "-m", "velmora"]
    done = subprocess.run([*command, "assess", f"drum{control}.csv", "--set", "EU_BSS_clearance"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert not unsafe.search(done.stdout) and f"drum{escape}.csv" in done.stdout
    done = subprocess.run([*command, "assess", "bad.csv"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 1
    assert not unsafe.search(done.stderr) and escape in done.stderr, done.stderr
