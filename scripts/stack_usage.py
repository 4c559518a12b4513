#!/usr/bin/env python3
"""Worst-case stack of the plug-in's exported entries, from GCC's call-graph files (.ci).

Walks the call graph from each entry and adds up the frames of the project's own functions.
Functions outside it (libc, liblog) have no frame figure in the graph and are listed apart.
An indirect call is taken to reach any section of the calibration pass, the only functions
the pass calls through pointers."""

import argparse
import pathlib
import re
import sys

ENTRIES = ["velqa_eeprom_open_lib", "velqa_get_calibration_items",
           "velqa_format_calibration_data", "velqa_get_raw_data"]
SECTION = re.compile(r"velqa::otp::velqa_(read_moduleinfo|format_\w+)\(")

node_re = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
edge_re = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
usage_re = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)$")


def key(title):
    # Static functions carry their file in the title; the symbol is what links calls up.
    return title.rsplit(":", 1)[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("dirs", nargs="+", help="build directories holding .ci files")
    parser.add_argument("--limit", type=int, default=512)
    args = parser.parse_args()

    frames, calls, labels, unbounded = {}, {}, {}, set()
    files = [f for d in args.dirs for f in pathlib.Path(d).rglob("*.ci")]
    if not files:
        sys.exit("no .ci files found: build with -fcallgraph-info=su")
    for f in files:
        for line in f.read_text().splitlines():
            if m := node_re.search(line):
                k = key(m.group(1))
                u = usage_re.search(m.group(2))
                if u:
                    frames[k] = int(u.group(1))
                    labels[k] = m.group(2).split("\\n")[0]
                    if u.group(2) == "dynamic":
                        unbounded.add(k)
            elif m := edge_re.search(line):
                calls.setdefault(key(m.group(1)), set()).add(key(m.group(2)))

    sections = [k for k in frames if SECTION.search(labels.get(k, ""))]

    def worst(fn, seen):
        if fn in seen:
            sys.exit(f"recursion through {labels.get(fn, fn)}: no bound")
        callees = set(calls.get(fn, ()))
        if "__indirect_call" in callees:
            callees.discard("__indirect_call")
            callees.update(sections)
        best, path, outside = 0, [], set()
        for c in callees:
            if c not in frames:
                outside.add(c)
                continue
            depth, p, o = worst(c, seen | {fn})
            outside |= o
            if depth > best:
                best, path = depth, p
        return frames.get(fn, 0) + best, [fn] + path, outside

    failed = False
    for entry in ENTRIES:
        if entry not in frames:
            sys.exit(f"{entry}: not in the call graph")
        depth, path, outside = worst(entry, set())
        chain = " > ".join(f"{labels[p].split('(')[0].split()[-1]} {frames[p]}" for p in path)
        flag = ""
        if any(p in unbounded for p in path):
            flag, failed = " (dynamic frame)", True
        if depth >= args.limit:
            flag, failed = f" (limit {args.limit})", True
        print(f"stack {entry}: {depth} bytes{flag}: {chain}")
        if outside:
            print(f"  plus what these take: {', '.join(sorted(outside))}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
