#!/usr/bin/env python3
"""Checks resources/interface_calibration_table.json the way the plug-in reads it.

The processor parses the table once per instance with nlohmann/json and keeps
two lists (interfaces, preamps) plus two fallback levels. This script mirrors
that reading rule for rule, so a hand edit of the table that would silently
empty the auto-calibration menu (one string where a number belongs, a stray
comma, a lost row) fails here instead of in a user's session.

Usage: python3 tools/check_calibration_table.py [path/to/table.json]
Exits 0 when every check passes, 1 otherwise.
"""

import copy
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PATH = os.path.join(HERE, "..", "resources", "interface_calibration_table.json")

# dBV to dBu: 20 * log10(1 / 0.775)
DBV_TO_DBU = 2.218

EXPECTED_INTERFACES = 54
EXPECTED_PREAMPS = 39

INTERFACE_KEY_ORDER = ["brand", "model", "generation", "di_dbu", "hiz_dbv", "mic_dbu",
                       "approximate", "confidence", "source"]
PREAMP_KEY_ORDER = ["brand", "model", "max_input_dbu", "mic_dbu",
                    "approximate", "confidence", "source", "type"]


class TypeError_(Exception):
    """Stands for the JSON library's type error: a key holds the wrong kind of value."""


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def read_string(row, key):
    if key not in row:
        return ""
    v = row[key]
    if not isinstance(v, str):
        raise TypeError_("%s is not a string" % key)
    return v


def read_number(v, key):
    if not is_number(v):
        raise TypeError_("%s is not a number" % key)
    return float(v)


def read_calibration_entry(row, category):
    if not isinstance(row, dict):
        raise TypeError_("row is not an object")
    e = dict(brand="", model="", generation="", category=category,
             hasLevel=False, levelDbu=0.0, hasMicLevel=False, micLevelDbu=0.0,
             approximate=False, confidence="", source="")
    e["brand"] = read_string(row, "brand")
    e["model"] = read_string(row, "model")
    e["generation"] = read_string(row, "generation")
    if "approximate" in row:
        if not isinstance(row["approximate"], bool):
            raise TypeError_("approximate is not a boolean")
        e["approximate"] = row["approximate"]
    e["confidence"] = read_string(row, "confidence")
    e["source"] = read_string(row, "source")

    for key in ("di_dbu", "max_input_dbu", "hiz_dbu"):
        if row.get(key) is not None:
            e["levelDbu"] = read_number(row[key], key)
            e["hasLevel"] = True
            break
    else:
        if row.get("hiz_dbv") is not None:
            e["levelDbu"] = read_number(row["hiz_dbv"], "hiz_dbv") + DBV_TO_DBU
            e["hasLevel"] = True

    if row.get("mic_dbu") is not None:
        e["micLevelDbu"] = read_number(row["mic_dbu"], "mic_dbu")
        e["hasMicLevel"] = True
    return e


def walk(value):
    """Iterates a JSON value the way nlohmann/json's range-for does."""
    if value is None:
        return []
    if isinstance(value, list):
        return value
    if isinstance(value, dict):
        return [value[k] for k in sorted(value.keys())]
    return [value]


def strict_loads(text):
    def reject_constant(name):
        raise ValueError("non-standard constant %s" % name)

    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        if len(keys) != len(set(keys)):
            raise ValueError("duplicate key in object: %r" % keys)
        return dict(pairs)

    return json.loads(text, parse_constant=reject_constant, object_pairs_hook=no_duplicates)


def load_calibration_table(data):
    """Returns (interfaces, preamps, interfaceDefault, preampDefault)."""
    interfaces, preamps = [], []
    defaults = {"interface": 13.0, "preamp": 23.2}
    try:
        root = strict_loads(data.decode("utf-8"))
        if not isinstance(root, dict):
            return interfaces, preamps, defaults["interface"], defaults["preamp"]
        if "interfaces" in root:
            for row in walk(root["interfaces"]):
                interfaces.append(read_calibration_entry(row, 0))
        if "preamps" in root:
            for row in walk(root["preamps"]):
                preamps.append(read_calibration_entry(row, 1))
        meta = root.get("_meta")
        if isinstance(meta, dict) and isinstance(meta.get("default_fallback_values"), dict):
            fb = meta["default_fallback_values"]
            if fb.get("interface_default_dbu") is not None:
                defaults["interface"] = read_number(fb["interface_default_dbu"], "interface_default_dbu")
            if fb.get("preamp_default_dbu") is not None:
                defaults["preamp"] = read_number(fb["preamp_default_dbu"], "preamp_default_dbu")
    except (ValueError, TypeError_):
        interfaces, preamps = [], []
    return interfaces, preamps, defaults["interface"], defaults["preamp"]


class Checker:
    def __init__(self):
        self.failures = 0
        self.passes = 0

    def check(self, condition, what):
        if condition:
            self.passes += 1
        else:
            self.failures += 1
            print("FAIL:", what)


def close(a, b):
    return math.isclose(a, b, rel_tol=0.0, abs_tol=1e-9)


def check_text_form(c, data):
    c.check(not data.startswith(b"\xef\xbb\xbf"), "no UTF-8 byte-order mark")
    try:
        data.decode("utf-8")
        c.check(True, "")
    except UnicodeDecodeError:
        c.check(False, "valid UTF-8")
    lone_lf = data.replace(b"\r\n", b"").count(b"\n")
    lone_cr = data.replace(b"\r\n", b"").count(b"\r")
    c.check(lone_lf == 0 and lone_cr == 0, "every line break is CR LF (lone LF %d, lone CR %d)" % (lone_lf, lone_cr))
    c.check(data.endswith(b"}\r\n"), "ends with the closing brace and CR LF")


def check_layout(c, root):
    c.check(list(root.keys()) == ["_meta", "interfaces", "preamps"], "top-level members _meta, interfaces, preamps in order")
    meta = root["_meta"]
    c.check(list(meta.keys()) == ["purpose", "preamps_methodology_note_2026_08_14", "units", "condition",
                                  "fallback_rule", "di_vs_hiz_note", "confidence_levels", "no_data_default",
                                  "default_fallback_values", "onboarding_flow"], "_meta member order")
    c.check(list(meta["confidence_levels"].keys()) == ["high", "medium", "unverified"], "confidence_levels keys")
    c.check(list(meta["no_data_default"].keys()) == ["behavior"], "no_data_default keys")
    c.check(list(meta["default_fallback_values"].keys()) == [
        "purpose", "interface_default_dbu", "interface_default_basis",
        "preamp_default_dbu", "preamp_default_basis", "ui_requirement"], "default_fallback_values keys")
    flow = meta["onboarding_flow"]
    c.check(list(flow.keys()) == ["step_1", "step_2", "step_3", "reminders_always_shown"], "onboarding_flow keys")
    c.check(isinstance(flow["reminders_always_shown"], list) and len(flow["reminders_always_shown"]) == 2
            and all(isinstance(s, str) for s in flow["reminders_always_shown"]), "two reminder texts")

    def in_order(keys, order):
        return all(k in order for k in keys) and keys == [k for k in order if k in keys]

    for i, row in enumerate(root["interfaces"]):
        keys = list(row.keys())
        c.check(in_order(keys, INTERFACE_KEY_ORDER), "interface row %d key order %r" % (i, keys))
        for k in ("brand", "model", "generation", "di_dbu", "approximate", "confidence", "source"):
            c.check(k in row, "interface row %d carries %s" % (i, k))
        c.check(row.get("confidence") in ("high", "medium"), "interface row %d confidence" % i)
    for i, row in enumerate(root["preamps"]):
        keys = list(row.keys())
        c.check(in_order(keys, PREAMP_KEY_ORDER), "preamp row %d key order %r" % (i, keys))
        for k in ("brand", "model", "max_input_dbu", "approximate", "confidence", "source"):
            c.check(k in row, "preamp row %d carries %s" % (i, k))
        c.check(("type" in row) == (i <= 12), "preamp row %d carries type exactly when it is row 0..12" % i)
        c.check(row.get("confidence") in ("high", "medium"), "preamp row %d confidence" % i)

    ifs = root["interfaces"]
    c.check(sum(1 for r in ifs if r["di_dbu"] is None) == 4, "four interface rows have a null di_dbu")
    c.check([i for i, r in enumerate(ifs) if "hiz_dbv" in r] == [15], "only interface row 15 carries hiz_dbv")
    c.check(sum(1 for r in ifs if "mic_dbu" in r) == 12, "twelve interface rows carry mic_dbu")
    c.check(sum(1 for r in root["preamps"] if "mic_dbu" in r) == 2, "two preamp rows carry mic_dbu")


def check_loaded(c, data):
    interfaces, preamps, idef, pdef = load_calibration_table(data)
    c.check(len(interfaces) == EXPECTED_INTERFACES, "%d interface entries (got %d)" % (EXPECTED_INTERFACES, len(interfaces)))
    c.check(len(preamps) == EXPECTED_PREAMPS, "%d preamp entries (got %d)" % (EXPECTED_PREAMPS, len(preamps)))
    c.check(idef == 13.0 and pdef == 23.2, "defaults 13.0 and 23.2 (got %r, %r)" % (idef, pdef))
    c.check(all(e["category"] == 0 for e in interfaces) and all(e["category"] == 1 for e in preamps), "categories")

    if len(interfaces) == EXPECTED_INTERFACES:
        ur = interfaces[15]
        c.check(ur["model"] == "UR22C" and ur["hasLevel"] and close(ur["levelDbu"], 11.218)
                and ur["hasMicLevel"] and ur["micLevelDbu"] == 6.0,
                "interface 15 UR22C: level 11.218, mic 6.0 (got %r)" % ur)
        for i in (16, 17, 39):
            e = interfaces[i]
            c.check(not e["hasLevel"] and e["hasMicLevel"], "interface %d has no level but a mic level" % i)
        # Spot rows from each end and from the middle of both lists.
        spots = [
            (interfaces[0], ("Focusrite", "Scarlett 2i2", "3rd Gen", True, 12.5, False, 0.0, False, "high")),
            (interfaces[19], ("Zoom", "U-22", "all", True, 8.7, True, -0.8, False, "high")),
            (interfaces[33], ("Behringer", "UMC202HD / UMC204HD", "all", True, -3.0, True, -4.0, False, "high")),
            (interfaces[53], ("Apogee", "Duet 3", "2020 USB-C/DSP (distinct from the 2016 'Duet' 3rd-gen model above)",
                              True, 18.0, False, 0.0, True, "medium")),
        ]
        if len(preamps) == EXPECTED_PREAMPS:
            spots += [
                (preamps[0], ("API", "512c", "", True, 14.0, False, 0.0, False, "high")),
                (preamps[11], ("Rupert Neve Designs", "Portico 5015", "", True, 25.0, True, 25.0, True, "medium")),
                (preamps[12], ("Summit Audio", "2BA-221", "", True, 15.0, True, -16.0, False, "high")),
                (preamps[33], ("Trident Audio", "80B (500 series)", "", True, -15.0, False, 0.0, False, "high")),
                (preamps[38], ("Buzz Audio", "MA-2.2 / MA-1.1", "", True, 14.0, False, 0.0, False, "medium")),
            ]
        for e, want in spots:
            got = (e["brand"], e["model"], e["generation"], e["hasLevel"], e["levelDbu"],
                   e["hasMicLevel"], e["micLevelDbu"], e["approximate"], e["confidence"])
            c.check(got == want, "entry %r == %r" % (got, want))
    c.check(all(e["hasLevel"] or e["hasMicLevel"] for e in interfaces + preamps), "no row lacks both levels")
    c.check(all(e["source"] for e in interfaces + preamps), "every row has a source text")


def check_failure_rules(c, root):
    """The reading rules for damaged tables, exercised on edited copies of the real one."""
    def load(obj):
        return load_calibration_table(json.dumps(obj).encode("utf-8"))

    t = copy.deepcopy(root)
    t["interfaces"][0]["di_dbu"] = None
    t["interfaces"][0]["max_input_dbu"] = 7.5
    ifs, _, _, _ = load(t)
    c.check(ifs[0]["hasLevel"] and ifs[0]["levelDbu"] == 7.5, "null di_dbu falls through to max_input_dbu")

    t = copy.deepcopy(root)
    t["_meta"]["default_fallback_values"]["interface_default_dbu"] = 9.5
    t["_meta"]["default_fallback_values"]["preamp_default_dbu"] = "loud"
    ifs, pre, idef, pdef = load(t)
    c.check(not ifs and not pre and idef == 9.5 and pdef == 23.2,
            "a non-numeric preamp default empties both lists and keeps the interface default just read")

    t = copy.deepcopy(root)
    t["interfaces"][3]["di_dbu"] = "12"
    ifs, pre, idef, pdef = load(t)
    c.check(not ifs and not pre and idef == 13.0 and pdef == 23.2, "a string level empties both lists")

    t = copy.deepcopy(root)
    t["preamps"][2]["approximate"] = "yes"
    ifs, pre, _, _ = load(t)
    c.check(not ifs and not pre, "a non-boolean approximate empties both lists")

    ifs, pre, idef, pdef = load_calibration_table(b"[1, 2]")
    c.check(not ifs and not pre and idef == 13.0 and pdef == 23.2, "a non-object table gives nothing")

    ifs, pre, _, _ = load_calibration_table(b'{"_meta": {}}')
    c.check(not ifs and not pre, "no interfaces and no preamps: empty lists")

    ifs, pre, _, _ = load_calibration_table(b'{"interfaces": [], } ')
    c.check(not ifs and not pre, "malformed JSON gives nothing")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_PATH
    with open(path, "rb") as f:
        data = f.read()
    c = Checker()
    check_text_form(c, data)
    root = json.loads(data.decode("utf-8"))
    check_layout(c, root)
    check_loaded(c, data)
    check_failure_rules(c, root)
    print("%s: %d bytes, %d checks passed, %d failed" % (os.path.normpath(path), len(data), c.passes, c.failures))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
