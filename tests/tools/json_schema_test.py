#!/usr/bin/env python3
"""Every JSON document the tools write, on good, faulty, short and unreadable dumps, against its
published schema; and what the schemas cannot say: the schema's name and version and the tool's
version as the tool states them, each dump's SHA-256 as the dump's bytes give it, every number
with a fraction the shortest decimal of its single-precision value, bits that match it."""

import argparse
import copy
import glob
import hashlib
import json
import multiprocessing
import os
import struct
import subprocess
import sys
import tempfile

import jsonschema

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


class Number(str):
    """A JSON number with a fraction or an exponent, kept as the text the tool wrote."""


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def plain_json(node):
    """The document with its numbers as numbers again, for the validator."""
    if isinstance(node, dict):
        return {k: plain_json(v) for k, v in node.items()}
    if isinstance(node, list):
        return [plain_json(v) for v in node]
    if isinstance(node, Number):
        return float(node)
    return node


def shortest_digits(x):
    """The fewest significant digits that read back to the same single-precision value."""
    for digits in range(1, 10):
        if f32(float("%.*e" % (digits - 1, x))) == x:
            return digits
    return 9


def significant_digits(text):
    mantissa = text.lower().split("e")[0].lstrip("-").replace(".", "").lstrip("0")
    return max(1, len(mantissa.rstrip("0")))


def validator_for(schemas):
    try:  # jsonschema 4.18 and later
        from referencing import Registry, Resource
        registry = Registry().with_resources(
            (s["$id"], Resource.from_contents(s)) for s in schemas.values())
        return lambda schema: jsonschema.Draft202012Validator(schema, registry=registry)
    except ImportError:  # Debian 12's jsonschema 4.10
        store = {s["$id"]: s for s in schemas.values()}
        return lambda schema: jsonschema.Draft202012Validator(
            schema, resolver=jsonschema.RefResolver.from_schema(schema, store=store))


class Tools:
    def __init__(self, args):
        self.args = args
        self.emulator = [args.emulator] if args.emulator else []
        self.schemas = {}
        for path in sorted(glob.glob(os.path.join(args.schemas, "*.schema.json"))):
            with open(path) as f:
                schema = json.load(f)
            jsonschema.Draft202012Validator.check_schema(schema)
            name = os.path.basename(path)[: -len(".schema.json")]
            if schema["$id"] != "urn:velqa:" + name:
                fail("%s: $id is %s" % (path, schema["$id"]))
            self.schemas[name] = schema
        self.validator = validator_for(self.schemas)
        self.versions = {tool: self.run(tool, ["--version"])[1].split()[-1]
                         for tool in ("velqa-host", "velqa-otp")}
        self.seen = set()
        self.documents = []

    def run(self, tool, argv, stdin=None):
        binary = self.args.host if tool == "velqa-host" else self.args.otp
        p = subprocess.run(self.emulator + [binary] + argv, stdin=stdin, capture_output=True,
                           text=True, timeout=120)
        return p.returncode, p.stdout, p.stderr

    def document(self, tool, argv, schema, status, stdin_file=None, files=None, mutate=True):
        """Runs the tool, checks its status, parses its one document and checks it."""
        stdin = open(stdin_file, "rb") if stdin_file else None
        try:
            rc, out, err = self.run(tool, argv, stdin)
        finally:
            if stdin:
                stdin.close()
        what = "%s %s" % (tool, " ".join(os.path.basename(a) for a in argv))
        if rc != status:
            fail("%s: status %d, expected %d (%s)" % (what, rc, status, err.strip()))
        try:
            doc = json.loads(out, parse_float=Number)
        except ValueError as e:
            fail("%s: not one JSON document: %s" % (what, e))
            return None
        self.check(what, doc, schema, files or {}, mutate)
        return doc

    def check(self, what, doc, schema_name, files, mutate=True):
        self.seen.add(schema_name)
        schema = self.schemas[schema_name]
        plain = plain_json(doc)
        if mutate:
            self.documents.append((what, plain, schema_name))
        for error in self.validator(schema).iter_errors(plain):
            fail("%s: %s at %s" % (what, error.message, "/".join(map(str, error.absolute_path))))
        if doc.get("schema") != schema_name:
            fail("%s: schema is %r" % (what, doc.get("schema")))
        if doc.get("schema_version") != schema["properties"]["schema_version"]["const"]:
            fail("%s: schema_version %r" % (what, doc.get("schema_version")))
        if doc.get("tool_version") != self.versions.get(doc.get("tool")):
            fail("%s: tool_version %r, --version says %r" % (
                what, doc.get("tool_version"), self.versions.get(doc.get("tool"))))
        self.walk(what, doc, files, "")

    def walk(self, what, node, files, where):
        if isinstance(node, dict):
            named = node.get("dump", node.get("path"))
            if node.get("sha256") and isinstance(named, str):
                path = files.get(named, named)
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                if node["sha256"] != digest:
                    fail("%s: %s sha256 %s, the dump's bytes give %s" % (
                        what, where, node["sha256"], digest))
            for key, value in node.items():
                if isinstance(value, Number) and key + "_bits" in node:
                    self.bits(what, where + "/" + key, value, node[key + "_bits"])
            if isinstance(node.get("ratio"), Number) and "bits" in node:
                self.bits(what, where + "/ratio", node["ratio"], node["bits"])
            for key, value in node.items():
                self.walk(what, value, files, where + "/" + key)
        elif isinstance(node, list):
            for i, value in enumerate(node):
                self.walk(what, value, files, "%s/%d" % (where, i))
        elif isinstance(node, Number) and not where.endswith("/yield"):
            # (A yield is a ratio of counts, the one number that is no single-precision value.)
            x = f32(float(node))
            if significant_digits(node) > shortest_digits(x):
                fail("%s: %s is %s, the shortest decimal of its float is %.*g" % (
                    what, where, node, shortest_digits(x), x))

    def bits(self, what, where, value, bits):
        exact = "0x" + struct.pack(">f", f32(float(value))).hex()
        if bits != exact:
            fail("%s: %s is %s with bits %s, its float's bits are %s" % (
                what, where, value, bits, exact))

    def mutate(self):
        """Every document checked, mutated at every node, each mutation on its own: each key of
        an object dropped, a key added to each object, each value replaced by one of every other
        JSON type. Every object is closed and every key the output has for its shape is
        required, so the schema must reject each mutation; one it accepts is a hole. Null is
        the outputs' one "no value": where a schema lets a value be null (a quantity with no
        limit, a statistic of no module) is a matter of what can be missing, not of type, so a
        value and null are not swapped. The elements of a long array share one schema: its
        first, second and last stand for it; a document read from standard input is the one of
        its file again, and is not mutated twice."""
        global mutated_tools
        mutated_tools = self
        # The largest first, each in a process of its own (a validation costs the whole
        # document, so the large ones take most of the time).
        order = sorted(range(len(self.documents)), key=lambda i: -len(json.dumps(
            self.documents[i][1])))
        with multiprocessing.get_context("fork").Pool(min(4, os.cpu_count() or 1)) as pool:
            results = list(pool.imap_unordered(holes_of, order))
        for what, holes, still_valid in results:
            if not still_valid:
                fail("%s: the document is no longer valid after its mutations" % what)
            for hole in holes[:20]:
                fail("%s: accepted with %s" % (what, hole))
            if len(holes) > 20:
                fail("%s: and %d more mutations accepted" % (what, len(holes) - 20))


mutated_tools = None


def holes_of(i):
    """The mutations of one document that its schema accepts."""
    what, doc, schema_name = mutated_tools.documents[i]
    valid = mutated_tools.validator(mutated_tools.schemas[schema_name]).is_valid
    holes = [where + ": " + mutation for where, mutation in mutations(doc) if valid(doc)]
    return what, holes, valid(doc)


# One value of each JSON type but null, to replace a value of another.
TYPE_SAMPLES = (("boolean", True), ("number", 7), ("string", "x"),
                ("array", []), ("object", {}))


def json_type(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    return "array" if isinstance(value, list) else "object"


def mutations(node, where=""):
    """Mutates `node` in place, one mutation at a time, yielding where and what while the
    mutation stands; each is undone before the next."""
    if isinstance(node, dict):
        node["velqa_added"] = 0
        yield where or "/", "a key added"
        del node["velqa_added"]
        for key in list(node):
            value = node.pop(key)
            yield where + "/" + key, "dropped"
            node[key] = value  # (now the last key: the order is no matter to a schema)
            yield from replacements(node, key, where + "/" + key)
            yield from mutations(value, where + "/" + key)
    elif isinstance(node, list):
        indices = range(len(node)) if len(node) <= 8 else (0, 1, len(node) - 1)
        for i in indices:
            yield from replacements(node, i, "%s/%d" % (where, i))
            yield from mutations(node[i], "%s/%d" % (where, i))


def replacements(parent, key, where):
    value = parent[key]
    for name, sample in TYPE_SAMPLES:
        if name != json_type(value) and value is not None:
            parent[key] = copy.deepcopy(sample)
            yield where, "a %s for a %s" % (name, json_type(value))
    parent[key] = value


def build_dump(tools, description, path):
    with open(path + ".json", "w") as f:
        json.dump(description, f)
    rc, _, err = tools.run("velqa-otp", ["build", path + ".json", "-o", path])
    if rc != 0:
        raise SystemExit("cannot build %s: %s" % (path, err))
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--otp", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--sample", required=True, help="the sample module's description")
    parser.add_argument("--mutate", action="store_true",
                        help="also mutate every document and expect each mutation rejected")
    args = parser.parse_args()
    for name in ("host", "otp", "schemas", "sample"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    tools = Tools(args)

    with open(args.sample) as f:
        sample = json.load(f)
    work = tempfile.mkdtemp(prefix="velqa-schema-")
    os.chdir(work)
    good = build_dump(tools, sample, "good.bin")
    faulty_description = copy.deepcopy(sample)
    faulty_description["faults"] = {"white_balance": "bad_checksum", "lens_shading": "bad_flag",
                                    "pdaf": "swapped_checksum"}
    faulty_description["autofocus"]["macro"] = 701
    faulty_description["white_balance"]["module"]["rg"] = 999
    faulty = build_dump(tools, faulty_description, "faulty.bin")
    other_description = copy.deepcopy(sample)
    other_description["white_balance"]["golden"]["gbgr"] = 611
    other_description["module_info"]["mid"] = 9
    other = build_dump(tools, other_description, "other.bin")
    short_description = copy.deepcopy(sample)
    short_description["truncate_to"] = 3400
    short = build_dump(tools, short_description, "short.bin")
    missing = os.path.join(work, "no-such-dump.bin")

    # velqa-otp check
    tools.document("velqa-otp", ["check", "--json", good, faulty, short], "velqa-otp-check", 1)
    tools.document("velqa-otp", ["check", "--json", good, missing], "velqa-otp-check", 2)
    tools.document("velqa-otp", ["check", "--json", "-"], "velqa-otp-check", 0,
                   stdin_file=good, files={"-": good}, mutate=False)

    # velqa-otp diff
    tools.document("velqa-otp", ["diff", "--json", good, good], "velqa-otp-diff", 0)
    for a, b in ((good, faulty), (good, other), (good, short), (faulty, short)):
        tools.document("velqa-otp", ["diff", "--json", a, b], "velqa-otp-diff", 1)
    doc = tools.document("velqa-otp", ["diff", "--json", good, "-"], "velqa-otp-diff", 1,
                         stdin_file=other, files={"-": other})
    if doc:
        fields = {(c["block"], c["field"]) for c in doc["changes"]}
        for expected in (("module information", "mid"), ("white balance", "golden.gb_over_gr")):
            if expected not in fields:
                fail("diff good other: no change of %s %s in %s" % (expected + (fields,)))

    # velqa-otp inspect: a streamed document
    tools.document("velqa-otp", ["inspect", "--json", good], "velqa-otp-inspect", 0)
    tools.document("velqa-otp", ["inspect", "--json", good, faulty, short], "velqa-otp-inspect", 1)
    tools.document("velqa-otp", ["inspect", "--json", missing], "velqa-otp-inspect", 2)
    tools.document("velqa-otp", ["inspect", "--json", "-"], "velqa-otp-inspect", 0,
                   stdin_file=good, files={"-": good}, mutate=False)

    # velqa-host: its report on a good, a faulty and a short dump
    os.mkdir("device")
    for dump, status in ((good, 0), (faulty, 1), (short, 1)):
        tools.document("velqa-host", ["--json", "--root", "device", dump], "velqa-host-report",
                       status)
    tools.document("velqa-host", ["--json", "--root", "device", "-"], "velqa-host-report", 0,
                   stdin_file=good, files={"-": good}, mutate=False)

    # velqa-host over a corpus: reports, and an unusable dump's entry
    with open("corpus.list", "w") as f:
        f.write("\n".join((good, faulty, missing)) + "\n")
    tools.document("velqa-host", ["--json", "--files-from", "corpus.list"], "velqa-host-corpus",
                   2)

    # velqa-otp lot: every NDJSON row a document of its own; the schema lists the columns
    rc, out, err = tools.run("velqa-otp", ["lot", "--ndjson", "-", good, faulty, short, missing])
    if rc != 2:
        fail("velqa-otp lot: status %d, expected 2 (%s)" % (rc, err.strip()))
    rows = out.splitlines()
    if len(rows) != 4:
        fail("velqa-otp lot: %d rows for 4 dumps" % len(rows))
    for i, line in enumerate(rows):
        try:
            row = json.loads(line, parse_float=Number)
        except ValueError as e:
            fail("velqa-otp lot: row %d is not JSON: %s" % (i + 1, e))
            continue
        tools.check("velqa-otp lot row %d" % (i + 1), row, "velqa-otp-lot-row", {})
    # With a manifest: its row as an object, null where the dump joins none. Its keys are the
    # manifest's columns, which no schema can require, so these rows are validated, not
    # mutated (the rows above are).
    with open("manifest.csv", "w") as f:
        f.write('path,station,note\n%s,S1,"a, b"\n%s,,x\n' % (good, faulty))
    rc, out, err = tools.run("velqa-otp", ["lot", "--manifest", "manifest.csv", "--ndjson", "-",
                                           good, faulty, short])
    if rc != 1:
        fail("velqa-otp lot --manifest: status %d, expected 1 (%s)" % (rc, err.strip()))
    seen = []
    for i, line in enumerate(out.splitlines()):
        row = json.loads(line, parse_float=Number)
        tools.check("velqa-otp lot --manifest row %d" % (i + 1), row, "velqa-otp-lot-row", {},
                    mutate=False)
        seen.append(row.get("manifest"))
    expected = [{"station": "S1", "note": "a, b"}, {"station": None, "note": "x"}, None]
    if seen != expected:
        fail("velqa-otp lot --manifest: rows' manifests %s, expected %s" % (seen, expected))
    columns = [line.split("\t")[:2] for line in
               tools.run("velqa-otp", ["lot", "--columns"])[1].splitlines()]
    properties = tools.schemas["velqa-otp-lot-row"]["properties"]
    listed = [name for name in properties if name not in
              ("schema", "schema_version", "tool", "tool_version", "manifest")]
    if listed != [name for name, _ in columns]:
        fail("velqa-otp-lot-row schema lists %s, lot --columns %s" % (
            listed, [name for name, _ in columns]))
    kinds = {"text": "string", "integer": "integer", "real": "number"}
    for name, kind in columns:
        declared = properties.get(name, {}).get("type", "string")
        declared = declared if isinstance(declared, list) else [declared]
        if kinds[kind] not in declared:
            fail("velqa-otp-lot-row schema: %s is %s, lot --columns says %s" % (
                name, declared, kind))

    # velqa-otp lot --stats: one document
    rc, _, err = tools.run("velqa-otp", ["lot", "--stats", "stats.json", good, faulty, other,
                                         short, missing])
    if rc != 2:
        fail("velqa-otp lot --stats: status %d, expected 2 (%s)" % (rc, err.strip()))
    with open("stats.json") as f:
        tools.check("velqa-otp lot --stats", json.load(f, parse_float=Number),
                    "velqa-otp-lot-stats", {})
    # Grouped by a manifest's column: the group keys are its column names (validated only,
    # as the manifest's rows above).
    rc, out, err = tools.run("velqa-otp", ["lot", "--manifest", "manifest.csv", "--group-by",
                                           "station", "--stats", "-", good, faulty])
    if rc != 1:
        fail("velqa-otp lot --manifest --group-by: status %d, expected 1 (%s)" % (
            rc, err.strip()))
    grouped = json.loads(out, parse_float=Number)
    tools.check("velqa-otp lot --manifest --group-by station --stats", grouped,
                "velqa-otp-lot-stats", {}, mutate=False)
    if grouped.get("manifest") != {"joined_by": "path", "days_from_time": False}:
        fail("velqa-otp lot --manifest --stats: manifest %s" % grouped.get("manifest"))
    keys = [g["key"] for g in (grouped.get("groups") or {}).get("list", [])]
    if keys != [{"station": "(none)"}, {"station": "S1"}]:
        fail("velqa-otp lot --manifest --group-by station: group keys %s" % keys)

    for name in tools.schemas:
        if name != "velqa-common" and name not in tools.seen:
            fail("schema %s: no output was checked against it" % name)
    if args.mutate:
        tools.mutate()
    if failures:
        print("%d passed, %d failed" % (0, len(failures)))
        return 1
    print("json schemas: every output valid, versions, SHA-256s, shortest floats and bits hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
