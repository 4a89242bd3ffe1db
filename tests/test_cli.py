"""The velmora command line, run as a user runs it: the console script in a
subprocess, its results on stdout, one line on stderr for a file it cannot
read, and the exit status 0, 1 (bad data) or 2 (usage)."""

import json
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import velmora
from velmora import Material, clearance_index, clearance_indices, index_series, nrc_waste_class, time_to_clear
from velmora import uk_waste_category

SCRIPT = Path(sysconfig.get_path("scripts")) / "velmora"
INSTALLED = any(Path(velmora.__file__).is_relative_to(sysconfig.get_path(key)) for key in ("purelib", "platlib"))
# The console script once the wheel is installed; `python -m velmora` where the
# package is imported from a build tree (scripts/dev-module.sh).
COMMAND = [str(SCRIPT)] if INSTALLED else [sys.executable, "-m", "velmora"]
MODULE = [sys.executable, "-m", "velmora"]
# The sets the command has: those of a fresh process, since other tests register
# sets of their own in this one.
SHIPPED = subprocess.run([sys.executable, "-c", "import velmora; print(*velmora.limit_sets())"],
                         capture_output=True, text=True, check=True).stdout.split()

YEAR = velmora.SECONDS_PER_YEAR
BQ_PER_G_PER_CI_M3 = 3.7e10 / 1e6  # at 1 g/cm3
DRUM = "nuclide,amount\n# drum 17, gamma spectrometry, Bq/g\nCo-60,0.32\nCs-137,1.5\n\nAm-241,0.05\n"
DRUM_ACTIVITIES = {"Co60": 0.32, "Cs137": 1.5, "Am241": 0.05}


def run(*args, cwd=None, command=COMMAND):
    return subprocess.run([*command, *map(str, args)], capture_output=True, text=True, timeout=300, cwd=cwd)


def write(directory, name, text):
    path = directory / name
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return path


def assert_one_line_error(out, status):
    """Nothing on stdout; on stderr a single line (after argparse's usage for a usage error), no traceback."""
    assert out.returncode == status, (out.stdout, out.stderr)
    assert out.stdout == ""
    assert "Traceback" not in out.stderr
    lines = out.stderr.splitlines()
    if status == 2:
        assert lines[0].startswith("usage: velmora")
        lines = [line for line in lines if line.startswith("velmora")]
    assert len(lines) == 1, out.stderr
    return lines[0]


def table_rows(stdout):
    """The rows of the table printed: from the line after its header to a blank line."""
    lines = stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(("limit set", "time (")))
    return lines[start + 1:lines.index("", start)]


# ----------------------------------------------------------------- entry points and help


def test_the_console_script_is_installed_with_the_package():
    if not INSTALLED:
        pytest.skip("velmora is imported from a build tree, not installed")
    assert SCRIPT.is_file()
    out = run("--version")
    assert (out.returncode, out.stdout.strip()) == (0, f"velmora {velmora.__version__}")
    assert run("sets").stdout == run("sets", command=MODULE).stdout  # python -m velmora is the same program


@pytest.mark.parametrize("command", [[], ["sets"], ["assess"], ["classify"], ["cool"]])
def test_every_command_has_help(command):
    out = run(*command, "--help")
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.startswith(f"usage: velmora {' '.join(command)}".rstrip())
    if command in (["assess"], ["classify"]):
        assert "nuclide,amount" in out.stdout and "bq-per-g" in out.stdout
    if command == ["cool"]:
        assert "time_y" in out.stdout


# ----------------------------------------------------------------- sets


def test_sets_lists_the_catalogue():
    out = run("sets")
    assert (out.returncode, out.stderr) == (0, "")
    header, *rows = out.stdout.splitlines()
    assert header.split() == ["name", "jurisdiction", "purpose", "units", "nuclides", "catch-all", "label"]
    assert [row.split()[0] for row in rows] == SHIPPED
    for row in rows:
        name, jurisdiction, purpose, units, count, catch_all, *label = row.split()
        s = velmora.get_limit_set(name)
        assert (jurisdiction, purpose, units, int(count), " ".join(label)) == (
            s.jurisdiction, s.purpose, s.units, len(s), s.label)
        assert catch_all == ("-" if s.default_limit is None else f"{s.default_limit:.4g}")

    for jurisdiction in ("UK", "us", "Germany"):
        out = run("sets", "--jurisdiction", jurisdiction)
        assert [row.split()[0] for row in out.stdout.splitlines()[1:]] == [
            name for name in velmora.limit_sets(jurisdiction) if name in SHIPPED]


# ----------------------------------------------------------------- assess


def expected_results(material, names=SHIPPED, metal=False):
    return {name: r.to_dict() for name, r in clearance_indices(material, names, metal=metal).items()}


def strictest(results):
    in_scope = [r for r in results.values() if not r.out_of_scope] or list(results.values())
    return max(in_scope, key=lambda r: r.index / r.threshold)


def test_assess_prints_every_set_and_the_report_of_the_strictest(tmp_path):
    write(tmp_path, "drum.csv", DRUM)
    out = run("assess", "drum.csv", cwd=tmp_path)
    assert (out.returncode, out.stderr) == (0, "")
    material = Material.from_specific_activities(DRUM_ACTIVITIES, name="drum.csv")
    results = clearance_indices(material, SHIPPED)
    assert out.stdout.splitlines()[0] == "drum.csv: 3 nuclides as specific activities, 1.87 Bq/g in all"

    rows = {row.split()[0]: row for row in table_rows(out.stdout)}
    assert list(rows) == SHIPPED
    for name, row in rows.items():
        cells = row.split()
        if name in results:
            r = results[name]
            assert cells[1:4] == [r.units, f"{r.index:.4g}", f"{r.threshold:.4g}"]
            assert ("NOT CLEARABLE" in row) == (not r.clearable)
        else:  # volumetric sets without a density, the total-activity set without a mass
            assert cells[1:5] == [velmora.get_limit_set(name).units, "-", "-", "-"]
            assert "not assessed:" in row
    assert {name for name in rows if "not assessed" in rows[name]} == \
        {"Fetter", "NRC_long", "NRC_short_A", "NRC_short_B", "NRC_short_C", "StrlSchV_exemption_activity"}
    assert "6 sets not assessed; give --density (g/cm3) and --volume (cm3)." in out.stdout

    report = out.stdout.split("The strictest release route (the largest index over threshold):\n")[1]
    assert report == str(strictest(results)) + "\n"
    assert report.startswith("drum.csv  StrlSchV_soil: index 36.5 of 1  [NOT CLEARABLE]")

    # With the density the volumetric sets are assessed; with the volume too, the total activity.
    out = run("assess", "drum.csv", "--density", "1.6", cwd=tmp_path)
    assert "1 set not assessed; give --volume (cm3)." in out.stdout
    out = run("assess", "drum.csv", "--density", "1.6", "--volume", "2e5", cwd=tmp_path)
    assert "not assessed" not in out.stdout
    assert len(table_rows(out.stdout)) == len(SHIPPED)


def test_a_pass_on_activity_a_set_has_no_limit_for_does_not_read_as_clean(tmp_path):
    # IAEA_GSR3_clearance lists Co60 but not U238, which is 10/11 of the activity;
    # UK_EPR16_norm lists U238 only; a set that lists neither gives no verdict.
    write(tmp_path, "mixed.csv", "nuclide,amount\nCo60,0.001\nU238,0.01\n")
    out = run("assess", "mixed.csv", "--set", "IAEA_GSR3_clearance", "UK_EPR16_norm",
              "StrlSchV_incineration_100", cwd=tmp_path)
    rows = {row.split()[0]: row for row in table_rows(out.stdout)}
    assert rows["IAEA_GSR3_clearance"].endswith(
        "90.9%  clearable for what it lists; 90.9% of the activity has no limit here")
    assert rows["UK_EPR16_norm"].endswith("9.1%  clearable for what it lists; 9.1% of the activity has no limit here")
    assert rows["StrlSchV_incineration_100"].endswith("-  clearable")
    assert "A set judges only the nuclides it lists" in out.stdout

    write(tmp_path, "cobalt.csv", "nuclide,amount\nCo60,1e-9\nCs137,0.3\n")
    out = run("assess", "cobalt.csv", "--set", "UK_EPR16_norm", "EU_BSS_clearance", cwd=tmp_path)
    rows = {row.split()[0]: row for row in table_rows(out.stdout)}
    assert rows["UK_EPR16_norm"].endswith("100.0%  no verdict: the set has no limit for any of the activity")
    assert rows["EU_BSS_clearance"].split()[4] == "-"
    write(tmp_path, "trace.csv", "nuclide,amount\nCo60,1e-9\nU238,0.01\n")
    out = run("assess", "trace.csv", "--set", "UK_EPR16_norm", cwd=tmp_path)
    assert table_rows(out.stdout)[0].split()[4] == "<0.1%"  # a share that is not zero never shows as 0.0%


def test_a_set_that_excludes_the_material_is_not_the_strictest(tmp_path):
    # N16 (7 s) is short lived enough for UK_EPR16_out_of_scope to exclude it outright,
    # with the same index as UK_IRR17_notification, which does judge it.
    write(tmp_path, "short.csv", "nuclide,amount\nN16,1\n")
    out = run("assess", "short.csv", "--set", "UK_EPR16_out_of_scope", "UK_IRR17_notification", cwd=tmp_path)
    rows = {row.split()[0]: row for row in table_rows(out.stdout)}
    assert rows["UK_EPR16_out_of_scope"].endswith("100          1         -  out of scope: every radionuclide is "
                                                  "short lived")
    assert rows["UK_IRR17_notification"].endswith("100          1         -  NOT CLEARABLE")
    # The notification level is an exemption, no route: the strictest release route is the one that
    # excludes the material, and it says so.
    assert ("\nshort.csv  UK_EPR16_out_of_scope: index 100 of 1  [OUT OF SCOPE (every radionuclide is short "
            "lived)]\n") in out.stdout
    document = json.loads(run("assess", "short.csv", "--set", "UK_EPR16_out_of_scope", "--json", cwd=tmp_path).stdout)
    assert document["strictest"] == "UK_EPR16_out_of_scope"  # when no set judges it, the one that excludes it


AMOUNTS = {"Fe56": 7.0e24, "Co59": 1.02e22, "Co-60": 1.2e14, "Ni-63": 9.2e15, "C14": 1.3e15, "H3": 1.12e13}
DENSITIES = {"Fe56": 0.08, "Co60": 1e-10, "Ni63": 5e-9, "Cs137": 1e-11}
ACTIVITIES = {"Co60": 12.0, "Ni63": 300.0, "Cs137": 4.0, "H3": 50.0}


@pytest.mark.parametrize("kind, constructor, amounts, options", [
    ("atoms", Material.from_atom_counts, AMOUNTS, {}),
    ("atoms", Material.from_atom_counts, AMOUNTS, {"density": 7.9}),
    ("atom-densities", Material.from_atom_densities, DENSITIES, {}),
    ("atom-densities", Material.from_atom_densities, DENSITIES, {"volume": 1000.0}),
    ("masses", Material.from_masses, {"Fe56": 1000.0, "Co60": 2e-9, "Ni63": 1e-7}, {"density": 7.9}),
    ("mass-fractions", Material.from_mass_fractions, {"Fe56": 99.0, "Co60": 1e-10, "Ni63": 5e-9}, {}),
    ("mass-fractions", Material.from_mass_fractions, {"Fe56": 99.0, "Co60": 1e-10}, {"density": 7.9, "volume": 10.0}),
    ("bq-per-g", Material.from_specific_activities, ACTIVITIES, {}),
    ("bq-per-g", Material.from_specific_activities, ACTIVITIES, {"density": 2.3, "volume": 5e4}),
])
@pytest.mark.parametrize("metal", [False, True])
def test_assess_json_is_every_result_of_the_library(tmp_path, kind, constructor, amounts, options, metal):
    write(tmp_path, "inventory.json", json.dumps(amounts))
    args = ["assess", "inventory.json", "--kind", kind, "--json"]
    args += [f"--{option}={value}" for option, value in options.items()] + (["--metal"] if metal else [])
    out = run(*args, cwd=tmp_path)
    assert (out.returncode, out.stderr) == (0, "")
    document = json.loads(out.stdout)
    material = constructor(amounts, name="inventory.json", **options)
    expected = clearance_indices(material, SHIPPED, metal=metal)
    assert document["results"] == {name: r.to_dict() for name, r in expected.items()}
    assert list(document["results"]) == list(expected)
    assert set(document["not_assessed"]) == set(SHIPPED) - set(expected)
    for name, reason in document["not_assessed"].items():
        with pytest.raises(velmora.InsufficientDataError) as error:
            clearance_index(material, name, metal=metal)
        assert reason == str(error.value)
    assert (document["material"], document["kind"]) == ("inventory.json", kind)
    assert document["strictest"] == strictest(expected).limit_set


def test_assess_only_the_sets_named(tmp_path):
    write(tmp_path, "drum.csv", DRUM)
    names = ["UK_EPR16_out_of_scope", "EU_BSS_clearance"]
    out = run("assess", "drum.csv", "--set", *names, "--set", "EU_BSS_clearance", "--json", cwd=tmp_path)
    document = json.loads(out.stdout)
    material = Material.from_specific_activities(DRUM_ACTIVITIES, name="drum.csv")
    assert document["results"] == expected_results(material, names)
    assert list(document["results"]) == names  # in the order named, each once
    out = run("assess", "drum.csv", "--set", *names, cwd=tmp_path)
    assert [row.split()[0] for row in table_rows(out.stdout)] == names


# ----------------------------------------------------------------- file layouts


@pytest.mark.parametrize("name, content", [
    ("plain.csv", "nuclide,amount\nCo60,0.32\nCs137,1.5\nAm241,0.05\n"),
    ("commented.csv", DRUM),
    ("headed.csv",
     "# exported from the lab system\n\nNuclide , Bq/g\n  Co-60 , 0.32\nCs-137,1.5\n#Sr90,0\nAm-241,5e-2\n"),
    ("reordered.csv", "BQ_PER_G,Radionuclide\n0.32,Co60\n1.5,Cs137\n0.05,Am241\n"),
    ("excel.csv", b"\xef\xbb\xbfisotope,amount\r\n\"Co60\",\"0.32\"\r\nCs137,1.5\r\nAm241,0.05\r\n"),
    ("drum.json", '{"Co-60": 0.32, "Cs137": 1.5, "Am241": 5e-2}'),
    ("drum.txt", '\n  {"Co60": 0.32, "Cs137": 1.5, "Am241": 0.05}\n'),  # JSON by its first character
])
def test_inventory_layouts_read_alike(tmp_path, name, content):
    write(tmp_path, name, content)
    out = run("assess", name, "--json", cwd=tmp_path)
    assert (out.returncode, out.stderr) == (0, "")
    material = Material.from_specific_activities(DRUM_ACTIVITIES, name=name)
    assert json.loads(out.stdout)["results"] == expected_results(material)


def test_an_amount_column_headed_with_its_kind(tmp_path):
    write(tmp_path, "atoms.csv", "nuclide,atoms\n" + "".join(f"{k},{v}\n" for k, v in AMOUNTS.items()))
    expected = expected_results(Material.from_atom_counts(AMOUNTS, name="atoms.csv"))
    for extra in ([], ["--kind", "atoms"]):
        document = json.loads(run("assess", "atoms.csv", "--json", *extra, cwd=tmp_path).stdout)
        assert (document["kind"], document["results"]) == ("atoms", expected)
    line = assert_one_line_error(run("assess", "atoms.csv", "--kind", "bq-per-g", cwd=tmp_path), 1)
    assert line == "velmora: atoms.csv, line 1: the amount column is headed 'atoms', but --kind is bq-per-g"


def test_a_warning_of_the_library_is_one_line_on_stderr(tmp_path):
    # Atom counts of radioactive nuclides only: the stable matrix was probably filtered out.
    write(tmp_path, "filtered.csv", "nuclide,atoms\nCo60,1.2e14\nNi63,9.2e15\n")
    out = run("assess", "filtered.csv", "--set", "EU_BSS_clearance", cwd=tmp_path)
    assert out.returncode == 0
    assert out.stderr == ("velmora: warning: filtered.csv: every nuclide in this material is radioactive, so the total "
                          "mass used for Bq/g is only the radioactive mass. If this inventory was filtered to its "
                          "radioactive nuclides, add the stable ones back or the specific activity will be far too "
                          "high.\n")
    write(tmp_path, "series.csv", "time_y,Co60,Ni63\n0,1.2e14,9.2e15\n10,3.2e13,8.5e15\n")
    out = run("cool", "series.csv", "--kind", "atoms", "--set", "EU_BSS_clearance", cwd=tmp_path)
    assert (out.returncode, len(out.stderr.splitlines())) == (0, 1)  # once for the series, not once a row
    assert out.stderr.startswith("velmora: warning: series.csv: every nuclide in this material is radioactive")


@pytest.mark.skipif(sys.platform != "linux", reason="needs a file name that is not UTF-8")
def test_a_file_name_that_is_not_utf8_is_printed_escaped(tmp_path):
    path = os.fsencode(tmp_path) + b"/drum\xff.csv"
    with open(path, "w") as f:
        f.write(DRUM)
    out = subprocess.run([*map(os.fsencode, COMMAND), b"assess", b"drum\xff.csv", b"--set", b"EU_BSS_clearance"],
                         capture_output=True, cwd=tmp_path, timeout=300)
    assert (out.returncode, out.stderr) == (0, b"")
    assert out.stdout.startswith(b"drum\\xff.csv: 3 nuclides")


# ----------------------------------------------------------------- files that cannot be read

NO_COLUMNS = "the header names a nuclide column ('nuclide') and an amount column"

BAD_INVENTORIES = [
    # (file name, content (None: no such file, "/": a directory), the stderr line after "velmora: ")
    ("missing.csv", None, "missing.csv: cannot be read: No such file or directory"),
    ("folder.csv", "/", "folder.csv: cannot be read: Is a directory"),
    ("empty.csv", "", "empty.csv: no header row and no data; the first row names the columns, e.g. nuclide,amount"),
    ("comments.csv", "# nothing\n\n", "comments.csv: no header row and no data"),
    ("header.csv", "nuclide,amount\n\n", "header.csv: no nuclides: the file has a header row but no data rows"),
    ("headless.csv", "Co60,1.0\n",
     f"headless.csv, line 1: column 1, 'Co60', is not a column velmora reads; {NO_COLUMNS}"),
    ("semicolon.csv", "nuclide;amount\nCo60;1\n", "semicolon.csv, line 1: column 1, 'nuclide;amount', is not a column "
                                                  "velmora reads; " + NO_COLUMNS + " ('amount', or the kind of amount, "
                                                  "such as 'bq-per-g') (the columns must be separated by commas)"),
    ("units.csv", "nuclide,amount,units\nCo60,1,Bq/kg\n", "units.csv, line 1: column 3, 'units', is not a column"),
    ("twice.csv", "nuclide,amount,Bq/g\nCo60,1,1\n", "twice.csv, line 1: column 3, 'Bq/g', repeats a column"),
    ("only.csv", "nuclide\nCo60\n", "only.csv, line 1: the header has no amount column"),
    ("wide.csv", "nuclide,amount\nCo60,1\nCs137,1,2\n", "wide.csv, line 3: 3 cells, but the header names 2 columns"),
    ("narrow.csv", "nuclide,amount\n\nCo60\n", "narrow.csv, line 3: 1 cell, but the header names 2 columns"),
    ("text.csv", "nuclide,amount\nCo60,about 1\n", "text.csv, line 2: the amount of Co60, 'about 1', is not a number"),
    ("comma.csv", 'nuclide,amount\nCo60,"1,5"\n', "comma.csv, line 2: the amount of Co60, '1,5', is not a number"),
    # only decimal numbers: what else Python's float() reads is not a number here
    ("underscore.csv", "nuclide,amount\nCo60,1_000\n", "underscore.csv, line 2: the amount of Co60, '1_000', is not "
                                                       "a number"),
    ("fullwidth.csv", "nuclide,amount\nCo60,\uff11\n", "fullwidth.csv, line 2: the amount of Co60, '\uff11', is not "
                                                        "a number"),
    ("hex.csv", "nuclide,amount\nCo60,0x10\n", "hex.csv, line 2: the amount of Co60, '0x10', is not a number"),
    ("control.csv", "nuclide,amount\nCo\x0160,1\n", "control.csv, line 2: 'Co\\x0160' is not a nuclide: cannot read "
                                                    "'Co\\x0160' as a nuclide name"),
    ("blank.csv", "nuclide,amount\nCo60,\n", "blank.csv, line 2: the amount of Co60 is empty"),
    ("nan.csv", "nuclide,amount\nCo60,NaN\n", "nan.csv, line 2: the amount of Co60, NaN, is not a finite number"),
    ("inf.csv", "nuclide,amount\nCo60,1e999\n", "inf.csv, line 2: the amount of Co60, 1e999, is not a finite number"),
    ("negative.csv", "nuclide,amount\n# Bq/g\nCs137,1\nCo60,-0.5\n",
     "negative.csv, line 4: the amount of Co60, -0.5, is negative"),
    ("element.csv", "nuclide,amount\nXx60,1\n",
     "element.csv, line 2: 'Xx60' is not a nuclide: unknown element symbol 'Xx' in 'Xx60'"),
    ("name.csv", "nuclide,amount\n60Co,1\n", "name.csv, line 2: '60Co' is not a nuclide: cannot read '60Co'"),
    ("unknown.csv", "nuclide,amount\nCo60,1\nH9,1\n", "unknown.csv, line 3: 'H9' is not in velmora's decay tables, "
                                                     "so it is neither known stable nor known radioactive"),
    ("nameless.csv", "nuclide,amount\n,1\n", "nameless.csv, line 2: the nuclide is empty"),
    ("spellings.csv", "nuclide,amount\nCo-60,1\nCs137,1\nCo60,2\n",
     "spellings.csv, line 4: 'Co60' is Co60, given as 'Co-60' at line 2 already; give each nuclide once "
     "(add the amounts up if both are meant)"),
    ("repeated.csv", "nuclide,amount\nCo60,1\nCo60,1\n",
     "repeated.csv, line 3: 'Co60' is given again at line 2 already"),
    ("stable.csv", "nuclide,amount\nCo60,1\nFe56,0.5\n",
     "stable.csv, line 3: Fe56 is stable in velmora's decay tables, so it cannot have the activity 0.5 Bq/g"),
    ("latin1.csv", b"nuclide,amount\nCo60,1\n\xb5Co,2\n", "latin1.csv, line 3: not UTF-8 text (byte 0xb5)"),
    ("overflow.csv", "nuclide,amount\nCo60,1e308\n", "overflow.csv: the index against EU_BSS_clearance is inf: "
                                                     "the amounts are beyond any physical range"),
    ("sum.csv", "nuclide,amount\nCo60,1e308\nCs137,1e308\n", "sum.csv: the total activity of this material in Bq/g "
                                                             "is beyond the range of a double"),
    ("zero.csv", "nuclide,masses\nCo60,0\nFe56,0\n", "zero.csv: every amount is zero: masses of nothing have no "
                                                    "mass, so no activity per gram"),
    ("cell.csv", "nuclide,amount\nCo60," + "1" * 140000 + "\nCs137,1\n", "cell.csv, line 2: not readable as CSV: "
                                                                       "field larger than field limit"),
    ("last.csv", "nuclide,amount\nCo60,1\nCs137," + "1" * 140000, "last.csv, line 3: not readable as CSV"),
    ("empty.json", "{}", "empty.json: no nuclides: the JSON object is empty"),
    ("blank.json", "", "blank.json, line 1 column 1: not valid JSON: Expecting value"),
    ("comma.json", '{"Co60": 1,\n}', "comma.json, line 2 column 1: not valid JSON: Expecting property name"),
    ("list.json", "[[\"Co60\", 1]]", "list.json: the JSON document is not an object of nuclide name to amount"),
    ("string.json", '{"Co60": "1"}', 'string.json, entry "Co60": the amount is "1", not a number'),
    ("bool.json", '{"Co60": true}', 'bool.json, entry "Co60": the amount is true, not a number'),
    ("null.json", '{"Co60": null}', 'null.json, entry "Co60": the amount is null, not a number'),
    ("nested.json", '{"Co60": {"Bq/g": 1}}', 'nested.json, entry "Co60": the amount is an object, not a number'),
    ("nan.json", '{"Co60": NaN}', 'nan.json, entry "Co60": the amount of Co60, nan, is not a finite number'),
    ("huge.json", '{"Co60": 1' + "0" * 400 + "}", 'huge.json, entry "Co60": the amount of Co60, inf, is not a finite'),
    ("long.json", '{"Co60": ' + "1" * 5000 + "}", "long.json: not valid JSON: Exceeds the limit (4300 digits)"),
    ("deep.json", "[" * 100000 + "]" * 100000, "deep.json: not valid JSON: nested too deeply"),
    ("keys.json", '{"Co60": 1, "Cs137": 2, "Co60": 3}', 'keys.json, entry "Co60": \'Co60\' is given again at entry '
                                                        '"Co60" already'),
    ("note.json", '{"_note": "drum 17", "Co60": 1}', 'note.json, entry "_note": \'_note\' is not a nuclide'),
    ("negative.json", '{"Co60": -1}', 'negative.json, entry "Co60": the amount of Co60, -1.0, is negative'),
]


def make_file(directory, name, content):
    if content == "/":
        (directory / name).mkdir()
    elif content is not None:
        write(directory, name, content)


@pytest.mark.parametrize("name, content, error", BAD_INVENTORIES)
def test_a_bad_inventory_is_one_line_naming_file_place_and_problem(tmp_path, name, content, error):
    make_file(tmp_path, name, content)
    line = assert_one_line_error(run("assess", name, cwd=tmp_path), 1)
    assert line.startswith(f"velmora: {error}")


@pytest.mark.parametrize("name, content, error", [case for case in BAD_INVENTORIES if case[0] in (
    "missing.csv", "headless.csv", "negative.csv", "unknown.csv", "spellings.csv", "nan.json")])
def test_classify_reads_files_as_assess_does(tmp_path, name, content, error):
    make_file(tmp_path, name, content)
    line = assert_one_line_error(run("classify", name, "--density", "1", cwd=tmp_path), 1)
    assert line.startswith(f"velmora: {error}")


def test_options_that_contradict_the_file(tmp_path):
    write(tmp_path, "steel.json", json.dumps(AMOUNTS))
    line = assert_one_line_error(run("assess", "steel.json", "--kind", "atoms", "--density", "7.9", "--volume", "10",
                                     cwd=tmp_path), 1)
    assert line.startswith("velmora: steel.json: this material is over-determined and inconsistent: the atom amounts "
                           "weigh 651.173 g, but density times volume gives 79 g.")


# ----------------------------------------------------------------- exit status

EXIT_FILES = {
    "drum.csv": DRUM,
    "zero.csv": "nuclide,masses\nCo60,0\nFe56,0\n",
    "sum.csv": "nuclide,amount\nCo60,1e308\nCs137,1e308\n",
    "series.csv": "time_y,Co60\n0,10\n10,2\n",
    "zero-series.csv": "time_y,Co60\n0,0\n10,0\n",
    "bad-series.csv": "time_y,Co60\n0,10\n10,1_0\n",
    "steel.json": '{"Fe56": 8.4e22, "Co60": 1.2e12}',  # 7.8 g of atoms
    "hot.csv": "nuclide,amount\nCo60,1e5\n",
    "hot-series.csv": "time_y,Co60\n0,1e5\n10,2e4\n",
}
CONTRADICTED = ["--kind", "atoms", "--density", "7.9", "--volume", "10"]  # 79 g
HUGE = ["--density", "1e308", "--volume", "1e308"]


@pytest.mark.parametrize("args, status", [
    # 1: the file cannot be read as the command needs it
    (["assess", "missing.csv"], 1),
    (["assess", "zero.csv"], 1),
    (["assess", "zero.csv", "--set", "EU_BSS_clearance"], 1),
    (["assess", "sum.csv", "--set", "UK_EPR16_norm"], 1),
    (["assess", "sum.csv", "--set", "UK_EPR16_norm", "--json"], 1),
    (["classify", "missing.csv", "--density", "1"], 1),
    (["classify", "zero.csv", "--density", "1"], 1),
    (["classify", "sum.csv", "--density", "1"], 1),
    (["cool", "missing.csv", "--set", "EU_BSS_clearance"], 1),
    (["cool", "bad-series.csv", "--set", "EU_BSS_clearance"], 1),
    (["cool", "zero-series.csv", "--set", "EU_BSS_clearance", "--kind", "masses"], 1),
    (["assess", "steel.json", *CONTRADICTED], 1),
    (["assess", "steel.json", *CONTRADICTED, "--set", "EU_BSS_clearance"], 1),  # a set in Bq/g
    (["classify", "steel.json", *CONTRADICTED], 1),
    # 2: the options are wrong, missing, or out of range together
    (["sets", "--jurisdiction", "Mars"], 2),
    (["sets", "--all"], 2),
    (["assess", "drum.csv", *HUGE], 2),
    (["assess", "drum.csv", "--density", "1_000"], 2),
    (["assess", "drum.csv", "--set", "NRC_long"], 2),
    (["assess", "drum.csv", "--set", "no_such_set"], 2),
    (["classify", "drum.csv"], 2),
    (["classify", "drum.csv", *HUGE], 2),
    (["cool", "series.csv", "--set", "no_such_set"], 2),
    (["cool", "series.csv", "--set", "NRC_long"], 2),
    (["cool", "series.csv", "--set", "EU_BSS_clearance", *HUGE], 2),
    # a density or volume that puts activities within range per gram beyond the range of a double
    (["assess", "drum.csv", "--density", "1", "--volume", "1e308", "--set", "StrlSchV_exemption_activity"], 2),
    (["assess", "hot.csv", "--density", "1e308", "--set", "NRC_short_A"], 2),
    (["classify", "hot.csv", "--density", "1e308"], 2),
    (["cool", "hot-series.csv", "--set", "NRC_short_A", "--density", "1e308"], 2),
])
def test_the_exit_status_names_the_cause(tmp_path, args, status):
    for name, content in EXIT_FILES.items():
        write(tmp_path, name, content)
    assert_one_line_error(run(*args, cwd=tmp_path), status)


def test_classify_refuses_a_total_beyond_a_double(tmp_path):
    write(tmp_path, "sum.csv", EXIT_FILES["sum.csv"])
    line = assert_one_line_error(run("classify", "sum.csv", "--density", "1", cwd=tmp_path), 1)
    assert line == ("velmora: sum.csv: the total activity of this material in Bq/g is beyond the range of a double: "
                    "its amounts, density or volume are out of any physical range")


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("stdout", ["closed", "full"])
def test_results_that_cannot_be_written_are_one_line_and_status_3(tmp_path, stdout):
    write(tmp_path, "drum.csv", DRUM)
    for args in (["sets"], ["assess", "drum.csv", "--json"]):
        if stdout == "closed":
            out = subprocess.run([*COMMAND, *args], stderr=subprocess.PIPE, text=True, timeout=300, cwd=tmp_path,
                                 preexec_fn=lambda: os.close(1))
            expected = "velmora: cannot write the results: stdout is closed"
        else:
            with open("/dev/full", "w") as full:
                out = subprocess.run([*COMMAND, *args], stdout=full, stderr=subprocess.PIPE, text=True, timeout=300,
                                     cwd=tmp_path)
            expected = "velmora: cannot write the results: No space left on device"
        assert (out.returncode, out.stderr.splitlines()) == (3, [expected])
    if stdout == "full":  # help and version text too, which argparse would drop without a word
        for args in (["--help"], ["--version"], ["cool", "--help"]):
            with open("/dev/full", "w") as full:
                out = subprocess.run([*COMMAND, *args], stdout=full, stderr=subprocess.PIPE, text=True, timeout=300)
            assert (out.returncode, out.stderr) == (3, "velmora: cannot write the results: No space left on device\n")


# ----------------------------------------------------------------- usage errors


@pytest.mark.parametrize("args, error", [
    ([], "velmora: error: the following arguments are required: COMMAND"),
    (["frobnicate"], "velmora: error: argument COMMAND: invalid choice: 'frobnicate'"),
    (["assess"], "velmora assess: error: the following arguments are required: FILE"),
    (["assess", "--set", "EU_BSS_clearance", "drum.csv"], "velmora assess: error: the following arguments are "
                                                          "required: FILE ('drum.csv' was read as a set name: give "
                                                          "FILE before --set)"),
    (["assess", "drum.csv", "--kind", "bq"], "velmora assess: error: argument --kind: invalid choice: 'bq'"),
    (["assess", "drum.csv", "--density", "-1"], "velmora assess: error: argument --density: must be a positive number"),
    (["assess", "drum.csv", "--density", "0"], "velmora assess: error: argument --density: must be a positive number"),
    (["assess", "drum.csv", "--density", "nan"], "velmora assess: error: argument --density: must be a positive"),
    (["assess", "drum.csv", "--volume", "1 m3"], "velmora assess: error: argument --volume: '1 m3' is not a number"),
    (["assess", "drum.csv", "--set"], "velmora assess: error: argument --set: expected at least one argument"),
    (["assess", "drum.csv", "--set", "eu_bss_clearance"], "velmora assess: error: no limit set is registered as "
                                                          "'eu_bss_clearance'; did you mean EU_BSS_clearance?"),
    (["assess", "drum.csv", "--set", "NRC_long", "Fetter"],
     "velmora assess: error: drum.csv cannot be assessed against NRC_long, Fetter: mass density is unknown, and "
     "volumetric limits (Ci/m3) need it; give --density (g/cm3)"),
    (["assess", "dense.csv", "--kind", "atom-densities", "--density", "2"],
     "velmora assess: error: --density does not go with atom densities, from which the density follows"),
    (["classify", "drum.csv"], "velmora classify: error: the 10 CFR 61.55 class is read from limits in Ci/m3, which "
                               "need the density"),
    (["classify", "drum.csv", "--density", "1e308", "--volume", "1e308"],
     "velmora classify: error: --density 1e+308 and --volume 1e+308 give a mass beyond the range of a double"),
    (["assess", "drum.csv", "--volume", "1_000"], "velmora assess: error: argument --volume: '1_000' is not a number"),
    (["cool", "series.csv"], "velmora cool: error: the following arguments are required: --set"),
    (["cool", "series.csv", "--set", "NRC_long"], "velmora cool: error: NRC_long cannot be assessed: mass density is "
                                                  "unknown, and volumetric limits (Ci/m3) need it; give --density"),
    (["cool", "series.csv", "--set", "StrlSchV_exemption_activity", "--density", "2"],
     "velmora cool: error: StrlSchV_exemption_activity cannot be assessed: total mass is unknown; give --volume (cm3)"),
    (["sets", "--jurisdiction", "Mars"], "velmora sets: error: no limit set is registered for the jurisdiction "
                                         "'Mars'; the jurisdictions are EU, Germany, IAEA, UK, US"),
])
def test_usage_errors_exit_2(tmp_path, args, error):
    write(tmp_path, "drum.csv", DRUM)
    write(tmp_path, "dense.csv", "nuclide,amount\nFe56,0.08\nCo60,1e-10\n")
    write(tmp_path, "series.csv", "time_y,Co60\n0,10\n10,2\n")
    line = assert_one_line_error(run(*args, cwd=tmp_path), 2)
    assert line.startswith(error)


# ----------------------------------------------------------------- classify


def ci_m3(activities):
    return {k: v * BQ_PER_G_PER_CI_M3 for k, v in activities.items()}


@pytest.mark.parametrize("activities, metal, expected, because", [
    ({"Cl36": 1.0}, False, "Class A", "none of the nuclides of Tables 1 and 2 is present"),
    ({"Co58": 1.0}, False, "Class A", "the Table 1 sum of fractions 0 is below 0.1 and the Table 2 column 1 sum "
                                      "0.001429 below 1"),  # in the column for all nuclides of under 5 years
    ({"C14": 0.4}, False, "Class A", "only Table 1 nuclides are present, and their sum of fractions 0.05 is below 0.1"),
    ({"C14": 4.0}, False, "Class C", "only Table 1 nuclides are present, and their sum of fractions 0.5 is below 1"),
    ({"C14": 8.0}, False, "GTCC", "only Table 1 nuclides are present, and their sum of fractions 1 is 1 or more"),
    ({"Cs137": 0.5}, False, "Class A", "the Table 1 sum of fractions 0 is below 0.1 and the Table 2 column 1 sum 0.5 "
                                       "below 1"),
    ({"Cs137": 10.0}, False, "Class B", "the Table 2 column 1 sum of fractions 10 is 1 or more and the column 2 sum "
                                        "0.2273 below 1"),
    ({"Cs137": 100.0}, False, "Class C", "the Table 2 column 2 sum of fractions 2.273 is 1 or more and the column 3 "
                                         "sum 0.02174 below 1"),
    ({"Cs137": 5000.0}, False, "GTCC", "the Table 2 column 3 sum of fractions 1.087 is 1 or more"),
    ({"Cs137": 10.0, "C14": 4.0}, False, "Class C", "the Table 1 sum of fractions 0.5 is 0.1 or more, so no lower "
                                                    "class than C, and it and the Table 2 column 3 sum 0.002174 are "
                                                    "below 1"),
    ({"Cs137": 10.0, "C14": 9.0}, False, "GTCC", "the Table 1 sum of fractions 1.125 is 0.1 or more, and it or the "
                                                 "Table 2 column 3 sum 0.002174 is 1 or more"),
    ({"Ni63": 20.0}, False, "Class B", "the Table 2 column 1 sum of fractions 5.714 is 1 or more"),
    ({"Ni63": 20.0}, True, "Class A", "the Table 1 sum of fractions 0 is below 0.1 and the Table 2 column 1 sum "
                                      "0.5714 below 1"),
])
def test_classify_gives_the_class_and_category_with_reasons(tmp_path, activities, metal, expected, because):
    amounts = ci_m3(activities)
    write(tmp_path, "waste.json", json.dumps(amounts))
    out = run("classify", "waste.json", "--density", "1", *(["--metal"] if metal else []), cwd=tmp_path)
    assert (out.returncode, out.stderr) == (0, "")
    material = Material.from_specific_activities(amounts, density=1.0)
    assert nrc_waste_class(material, metal=metal) == expected
    lines = out.stdout.splitlines()
    assert lines[2] == f"10 CFR 61.55: {expected}" + (" (activated metal)" if metal else "")
    assert lines[3].startswith(f"  because {because}")
    for line, name in zip(lines[4:8], ("NRC_long", "NRC_short_A", "NRC_short_B", "NRC_short_C")):
        assert line.split()[-2:] == [f"{clearance_index(material, name, metal=metal).index:.4g}", f"({name})"]
    uk = uk_waste_category(material)
    assert lines[8:10] == [f"UK: {uk.category}", f"  because {uk.reason}"]
    assert [line.split()[-2] for line in lines[10:14]] == [f"{v:.4g}" for v in (uk.alpha, uk.beta_gamma,
                                                                                 uk.tritium_and_c14, uk.total)]


def test_classify_takes_the_density_from_atom_densities(tmp_path):
    write(tmp_path, "dense.csv", "nuclide,atom-densities\nFe56,0.08\nCo60,1e-6\nNi63,1e-5\n")
    out = run("classify", "dense.csv", cwd=tmp_path)
    material = Material.from_atom_densities({"Fe56": 0.08, "Co60": 1e-6, "Ni63": 1e-5})
    assert out.stdout.splitlines()[2] == f"10 CFR 61.55: {nrc_waste_class(material)}"
    assert out.stdout.splitlines()[8] == f"UK: {uk_waste_category(material).category}"


# ----------------------------------------------------------------- cool


def series_text(header, rows):
    return header + "\n" + "".join(",".join(map(str, row)) + "\n" for row in rows)


SERIES = [(0, 12.0, 1.5), (10, 3.0, 1.2), (30, 0.2, 0.8), (60, 0.001, 0.05)]


@pytest.mark.parametrize("time_column, seconds", [("time", 1.0), ("time_s", 1.0), ("Time_H", 3600.0),
                                                  ("time_d", 86400.0), ("time_y", YEAR), ("time-y", YEAR)])
def test_cool_prints_the_index_at_each_time_and_the_time_to_clear(tmp_path, time_column, seconds):
    rows = [SERIES[2], SERIES[0], SERIES[3], SERIES[1]]  # any order
    write(tmp_path, "series.csv", "# cooled drum\n" + series_text(f"{time_column},Co-60,Cs137", rows))
    out = run("cool", "series.csv", "--set", "StrlSchV_metal_recycling", cwd=tmp_path)
    assert (out.returncode, out.stderr) == (0, "")
    series = {t * seconds: Material.from_specific_activities({"Co60": co, "Cs137": cs}) for t, co, cs in SERIES}
    indices = index_series(series, "StrlSchV_metal_recycling")
    unit = time_column[5:].lower() or "s"
    assert out.stdout.splitlines()[0] == "series.csv against StrlSchV_metal_recycling (Bq/g, threshold 1)"
    assert [row.split()[:2] for row in table_rows(out.stdout)] == [[f"{t / seconds:.4g}", f"{i:.4g}"]
                                                                   for t, i in indices.items()]
    assert [row.split(maxsplit=3)[3] for row in table_rows(out.stdout)] == ["NOT CLEARABLE"] * 3 + ["clearable"]
    clear = time_to_clear(series, "StrlSchV_metal_recycling")
    assert 30 * seconds < clear < 60 * seconds
    expected = f"time to clear: {clear / seconds:.4g} {unit}" + (f" ({clear:.4g} s)" if unit != "s" else "")
    assert out.stdout.splitlines()[-1] == expected


def test_cool_when_the_series_does_not_clear_or_clears_only_for_a_while(tmp_path):
    write(tmp_path, "hot.csv", "time_y,Co60\n0,100\n5,50\n")
    out = run("cool", "hot.csv", "--set", "StrlSchV_metal_recycling", cwd=tmp_path)
    assert out.returncode == 0
    assert out.stdout.splitlines()[-1] == "time to clear: not within the series; the index at 5 y is 83.33"

    # The index falls below 1 and climbs back (a daughter growing in, or here a second batch).
    write(tmp_path, "back.csv", "time_y,Co60\n0,12\n10,0.01\n30,5\n")
    out = run("cool", "back.csv", "--set", "StrlSchV_metal_recycling", cwd=tmp_path)
    assert out.returncode == 0
    assert out.stdout.splitlines()[-1] == (
        "time to clear: none; the index first falls below 1 at 4.225 y but is 8.333 again at 30 y, so the "
        "material does not stay clear (--allow-ingrowth reports the first crossing)")
    out = run("cool", "back.csv", "--set", "StrlSchV_metal_recycling", "--allow-ingrowth", cwd=tmp_path)
    assert out.stdout.splitlines()[-1] == "time to clear: 4.225 y (1.333e+08 s)"


def test_cool_says_when_the_set_has_no_limit_for_the_activity(tmp_path):
    write(tmp_path, "series.csv", series_text("time_y,Co60,Cs137", SERIES))
    out = run("cool", "series.csv", "--set", "UK_EPR16_norm", cwd=tmp_path)
    assert all(row.endswith("100.0%  no verdict: the set has no limit for any of the activity")
               for row in table_rows(out.stdout))
    # An index of 0 for want of any limit is no clearance.
    assert out.stdout.splitlines()[-1] == ("time to clear: none; UK_EPR16_norm has no limit for any of the activity "
                                           "at 0 y, so it gives no verdict")


def test_cool_reads_any_kind_of_amount(tmp_path):
    write(tmp_path, "atoms.csv", "time_d,Fe56,Co60\n0,1e24,1e15\n3650,1e24,2.67e14\n")
    out = run("cool", "atoms.csv", "--set", "Fetter", "--kind", "atoms", "--density", "7.9", cwd=tmp_path)
    assert (out.returncode, out.stderr) == (0, "")
    series = {t * 86400.0: Material.from_atom_counts({"Fe56": 1e24, "Co60": co}, density=7.9)
              for t, co in ((0, 1e15), (3650, 2.67e14))}
    assert [row.split()[1] for row in table_rows(out.stdout)] == [f"{i:.4g}" for i in
                                                                  index_series(series, "Fetter").values()]


@pytest.mark.parametrize("content, error", [
    ("", "series.csv: no header row and no data; the first row names the columns, e.g. time_y,Co60,Cs137"),
    ("Co60,Cs137\n1,2\n3,4\n", "series.csv, line 1: the header has no time column ('time' in seconds, or time_s, "
                               "time_h, time_d or time_y)"),
    ("time_weeks,Co60\n1,2\n3,4\n", "series.csv, line 1 column 1: the time column 'time_weeks' has the unit 'weeks'; "
                                    "the units are s, h, d, y"),
    ("time_y,Co60,time_d\n1,2,3\n", "series.csv, line 1 column 3: a second time column, 'time_d'"),
    ("time_y\n1\n2\n", "series.csv, line 1: the header names no nuclide column"),
    ("time_y,Co-60,Co60\n0,1,1\n1,1,1\n", "series.csv, line 1 column 3: 'Co60' is Co60 again, already column 2"),
    ("time_y,Co60,Zz9\n0,1,1\n", "series.csv, line 1 column 3: 'Zz9' is not a nuclide: unknown element symbol 'Zz'"),
    ("time_y,Co60\n0,1\n", "series.csv: a cooling series needs at least two times, and the file has 1"),
    ("time_y,Co60\n0,1\n10,0.5\n0.0,0.7\n", "series.csv, line 4: the time 0.0 is already given on line 2"),
    ("time_y,Co60\n-1,1\n10,0.5\n", "series.csv, line 2: the time -1 is not a finite, non-negative number of years"),
    ("time_y,Co60\n0,1\n1e305,0.5\n", "series.csv, line 3: the time 1e305 is not a finite, non-negative number of "
                                       "years"),  # finite in years, not in seconds
    ("time_y,Co60\nnow,1\n10,0.5\n", "series.csv, line 2: the time 'now' is not a number"),
    ("time_y,Co60\n,1\n10,0.5\n", "series.csv, line 2: the time is empty"),
    ("time_y,Co60\n0,1\n10,n/a\n", "series.csv, line 3: the amount of Co60, 'n/a', is not a number"),
    ("time_y,Co60\n0,1\n10,\n", "series.csv, line 3: the amount of Co60 is empty"),
    ("time_y,Co60\n0,1\n10,-0.5\n", "series.csv, line 3: the amount of Co60, -0.5, is negative"),
    ("time_y,Co60,Fe56\n0,1,0\n10,1,2\n", "series.csv, line 3: Fe56 is stable in velmora's decay tables"),
    ("time_y,Co60\n0,1\n10,1,1\n", "series.csv, line 3: 3 cells, but the header names 2 columns"),
])
def test_a_bad_series_is_one_line_naming_file_place_and_problem(tmp_path, content, error):
    write(tmp_path, "series.csv", content)
    line = assert_one_line_error(run("cool", "series.csv", "--set", "EU_BSS_clearance", cwd=tmp_path), 1)
    assert line.startswith(f"velmora: {error}")


# ----------------------------------------------------------------- output that is not read to the end


def test_a_reader_that_stops_early_gets_no_traceback(tmp_path):
    names = sorted(n for n in velmora.get_limit_set("EU_BSS_clearance").limits if not n.endswith("_sec"))
    write(tmp_path, "many.json", json.dumps({name: 1e-3 for name in names}))
    with subprocess.Popen([*COMMAND, "assess", "many.json", "--json"], cwd=tmp_path, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as process:
        assert process.stdout.read(100).startswith(b"{")
        process.stdout.close()
        stderr = process.stderr.read().decode()
        process.wait(timeout=300)
    assert stderr == ""
    assert process.returncode == 141  # as for a program SIGPIPE stopped, not 1 (a bad file)
    assert len(names) > 200  # enough output to fill the pipe


# ----------------------------------------------------------------- files that can be read only once

# Standard input, a pipe, a FIFO: each gives its bytes once, so the command reads it once, whole, and tells
# its kind from those bytes.
CODE_FILE_ARGS = {"openmc": ["--step", "-1"], "fispact": ["--step", "-1"], "csv": []}


def big_drum():
    """An inventory of more than 8 KiB, its header in the first bytes: a command that looks at the head of a
    pipe and then reads the pipe again finds no header."""
    notes = "".join(f"# reading {i:04d} of the drum survey, gamma spectrometry, counted twice\n" for i in range(300))
    text = "nuclide,amount\n" + notes + "Co-60,0.32\nCs-137,1.5\nAm-241,0.05\n"
    assert len(text.encode()) > 20_000
    return text


def fed(how, source, args, cwd):
    """`velmora assess FILE ...args --json`, FILE being `source` given as `how`: the file itself, '-' or
    /dev/stdin fed from a pipe, bash's <(cat file), or a FIFO a writer fills. A command that hangs fails
    by the timeout."""
    command = [*COMMAND, "assess", *args, "--json"]
    if how == "file":
        return subprocess.run([*command, source], capture_output=True, timeout=120, cwd=cwd)
    if how in ("-", "/dev/stdin"):
        with open(source, "rb") as data:
            feeder = subprocess.Popen(["cat"], stdin=data, stdout=subprocess.PIPE)
            try:
                return subprocess.run([*command, how], stdin=feeder.stdout, capture_output=True, timeout=120,
                                      cwd=cwd)
            finally:
                feeder.stdout.close()
                feeder.kill()
                feeder.wait()
    if how == "<(cat file)":
        return subprocess.run(["bash", "-c", 'source=$1; shift; "$@" <(cat "$source")', "bash", source, *command],
                              capture_output=True, timeout=120, cwd=cwd)
    assert how == "fifo"
    fifo = cwd / "inventory.fifo"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", source, fifo], stderr=subprocess.DEVNULL)
    try:
        return subprocess.run([*command, fifo], capture_output=True, timeout=120, cwd=cwd)
    finally:
        writer.kill()
        writer.wait()


def indices(out):
    assert (out.returncode, out.stderr) == (0, b""), out.stderr.decode()
    return {name: result["index"] for name, result in json.loads(out.stdout)["results"].items()}


@pytest.mark.parametrize("how", ["-", "/dev/stdin", "<(cat file)", "fifo"])
@pytest.mark.parametrize("content", ["small csv", "csv over 8 KiB", "openmc", "fispact"])
def test_a_file_that_can_be_read_once_reads_as_the_file_itself(tmp_path, how, content):
    if content in ("openmc", "fispact"):
        from code_outputs import FISPACT_FILES, PWR_DAYS, fixture
        source = fixture(PWR_DAYS if content == "openmc" else FISPACT_FILES[0])
        args = CODE_FILE_ARGS[content]
    else:
        source = write(tmp_path, "drum.csv", DRUM if content == "small csv" else big_drum())
        args = []
    assert indices(fed(how, source, args, tmp_path)) == indices(fed("file", source, args, tmp_path))


def test_standard_input_is_named_so_in_messages(tmp_path):
    out = subprocess.run([*COMMAND, "assess", "-"], input="nuclide,amount\nCo-60,x\n", capture_output=True,
                         text=True, timeout=120)
    assert assert_one_line_error(out, 1) == \
        "velmora: standard input, line 2: the amount of Co60, 'x', is not a number"
    out = subprocess.run([*COMMAND, "assess", "-"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=120)
    assert assert_one_line_error(out, 1).startswith("velmora: standard input: no header row and no data")
    out = subprocess.run([*COMMAND, "cool", "-", "--set", "EU_BSS_clearance"], capture_output=True, text=True,
                         timeout=120, input="time_y,Co60\n0,12\n10,3\n")
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("standard input against EU_BSS_clearance")


def test_standard_input_closed_is_one_line(tmp_path):
    out = subprocess.run([*COMMAND, "assess", "-"], capture_output=True, text=True, timeout=120,
                         preexec_fn=lambda: os.close(0))
    assert assert_one_line_error(out, 1) == "velmora: standard input: cannot be read: standard input is closed"


def test_the_report_of_standard_input_hashes_the_bytes_read(tmp_path):
    import hashlib
    from test_report import Page
    out = subprocess.run([*COMMAND, "report", "-", "-o", "page.html", "--no-cooling"], input=big_drum(),
                         capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    facts = Page((tmp_path / "page.html").read_text()).rows("material")
    assert facts["Input file"][0][0] == "stdin"
    assert facts["SHA-256 of the input file"][0][0] == hashlib.sha256(big_drum().encode()).hexdigest()


def test_the_report_of_standard_input_never_writes_over_the_file_it_comes_from(tmp_path):
    drum = write(tmp_path, "drum.csv", DRUM)
    with open(drum) as stdin:
        out = subprocess.run([*COMMAND, "report", "-", "-o", "drum.csv"], stdin=stdin, capture_output=True, text=True,
                             timeout=300, cwd=tmp_path)
    assert assert_one_line_error(out, 2) == \
        "velmora report: error: -o drum.csv is the inventory itself; name another file for the report"
    assert drum.read_text() == DRUM


def test_the_report_goes_to_its_file_with_stdout_closed(tmp_path):
    write(tmp_path, "drum.csv", DRUM)
    out = subprocess.run([*COMMAND, "report", "drum.csv", "-o", "page.html", "--no-cooling"], stderr=subprocess.PIPE,
                         text=True, timeout=300, cwd=tmp_path, preexec_fn=lambda: os.close(1))
    assert (out.returncode, out.stderr) == (0, "")
    assert "EU_BSS_clearance" in (tmp_path / "page.html").read_text()


def test_an_isomer_the_decay_data_lacks_is_unknown_not_a_stable_nuclide(tmp_path):
    """FISPACT-II writes the second isomer with an 'n' ('Sc 45n' is Sc45_m2): one the decay data lacks is
    refused as unknown, never read as a stable nuclide of no activity."""
    from code_outputs import FISPACT_FILES, fixture
    text = fixture(FISPACT_FILES[0]).read_text()
    assert "  Sc 45m  " in text
    write(tmp_path, "altered.out", text.replace("  Sc 45m  ", "  Sc 45n  "))
    out = run("assess", "altered.out", "--step", "-1", cwd=tmp_path)
    line = assert_one_line_error(out, 1)
    assert line.startswith("velmora: altered.out: velmora's decay data does not know Sc45_m2"), line


def damaged(content, cut):
    """The first `cut` bytes of a fixture, or of an inventory file."""
    from code_outputs import FISPACT_FILES, PWR_DAYS, fixture
    data = fixture(PWR_DAYS).read_bytes() if content == "openmc" else fixture(FISPACT_FILES[0]).read_bytes() \
        if content == "fispact" else big_drum().encode()
    return data[:cut]


@pytest.mark.parametrize("content, cut, problem", [
    ("openmc", 8, "a truncated or damaged HDF5 file"),
    ("openmc", 20_000, "a truncated or damaged HDF5 file"),
    ("fispact", 3000, "FISPACT-II output with no inventory"),
    ("fispact", 60_000, "truncated: it stops in time interval"),
    ("csv", 9000, "no nuclides: the file has a header row but no data rows"),
    ("csv", 5, "line 1: column 1, 'nucli', is not a column velmora reads"),
])
def test_a_damaged_file_is_the_same_one_line_from_a_pipe(tmp_path, content, cut, problem):
    """A damaged file read from standard input is refused as the file itself is, and named 'standard input'
    (never the temporary copy a reader was given)."""
    data = damaged(content, cut)
    path = write(tmp_path, "damaged", data)
    args = ["--step", "-1"] if content != "csv" else []
    as_file = assert_one_line_error(run("assess", path, *args, cwd=tmp_path), 1)
    piped = subprocess.run([*COMMAND, "assess", "-", *args], input=data, capture_output=True, timeout=120)
    assert piped.returncode == 1 and piped.stdout == b""
    assert piped.stderr.decode() == as_file.replace(f"velmora: {path}", "velmora: standard input", 1) + "\n"
    assert problem in as_file
