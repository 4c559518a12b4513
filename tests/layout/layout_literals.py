#!/usr/bin/env python3
"""Fails when a number of the image's or the host's layout is written as a literal in product
code outside otp/ and host/, where those numbers are named once.

Each rule below names one kind of layout number and the shape it takes when restated; the
comments of a source are left out, its strings are not (a message that spells "221 points" goes
stale as surely as the code beside it). Every rule carries an example it must catch, checked
before the tree is scanned, so a rule that has stopped matching fails the test too.
"""

import argparse
import pathlib
import re
import sys

PRODUCT_DIRS = ("plugin", "util", "tools")
SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".in"}


def number(*values):
    """Any of `values` as a decimal or hexadecimal literal, standing alone."""
    forms = []
    for v in values:
        forms += [str(v), "0[xX]0*%x" % v, "0[xX]0*%X" % v]
    return r"(?<![\w.])(?:%s)(?![\w.])" % "|".join(forms)


# (rule, what it names, pattern, an example it must catch)
RULES = [
    ("image-number",
     "a region's length or address, the image or dump size, a block's or record's size",
     number(3338, 423, 3761, 4519, 1768, 419, 442, 3540, 2322, 15856, 1928, 76242)
     + r"|(?<![\w.])0[xX]0*1000(?![\w.])",
     "std::copy_n(image, 3338, dump); dump.resize(0x11A7);"),
    ("grid-points", "the points of a lens-shading plane or a PDAF map",
     number(221, 475, 306), 'throw ToolError("needs a grid of 221 points");'),
    ("grid-sides", "the lens-shading grid's 17 columns and 13 rows",
     r"(?<![\w.])(?:17\s*(?:,|x|X|\*|by)\s*13|13\s*(?:,|x|X|\*|by)\s*17)(?![\w.])"
     r"|\b(?:cols|rows|columns)\w*\s*=\s*(?:17|13)\b",
     'std::string grid = "17x13"; int cols = 17;'),
    ("count-loop", "planes, tables, slots or PDAF words counted by a literal bound",
     r"\bfor\s*\([^;]*;\s*\w+\s*<=?\s*(?:4|12|16|48|80|221|475)\s*;",
     "for (int k = 0; k < 4; ++k)"),
    ("count-array", "an array sized by a count of the layout",
     r"\barray\s*<[^<>]*,\s*(?:4|16|48|221|475)\s*>|\[\s*(?:4|16|48)\s*\]\s*\[\s*221\s*\]",
     "std::array<Plane, 4> planes; float g[4][221];"),
    ("host-constant", "a host size or code defined again by a literal",
     r"\bk(?:Max)?\w*(?:Steps?|Maps?|Slots?|Planes?|Points?|Tables?|Words?)\s*=\s*\d+"
     r"|\bkOp\w*\s*=\s*\d+|\b(?:op_code|addr_type|data_type)\s*(?:==|!=|=)\s*\d+",
     "constexpr int kMaxMapSteps = 80; constexpr std::uint32_t kOpRead = 2;"),
    ("positional-step", "a map step or power step written by position",
     r"\{\s*[\w.]+\s*,\s*2\s*,\s*[\w.]+\s*,\s*1\s*,\s*2\s*,\s*1\s*\}"
     r"|\{\s*2\s*,\s*1\s*,\s*1\s*,\s*0\s*\}",
     "map_step s = { addr, 2, len, 1, 2, 1 };"),
]

# (file, rule, text on the line, why the number is not the layout's)
ALLOWED = [
    ("tools/common/lsc_stats.h", "count-array", "corners",
     "a grid's four corners, not a count of the image"),
    ("plugin/descriptor_definition.h", "host-constant", ".data_type = 1",
     "the descriptor's one definition: its read step's data width stated by name, once"),
]


def code_of(text):
    """`text` with its comments blanked out (newlines kept), strings and characters kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_paren = text.find("(", i)
            delim = ")" + text[i + 2:open_paren] + '"'
            j = text.find(delim, open_paren)
            j = n if j < 0 else j + len(delim)
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def findings(root):
    compiled = [(name, what, re.compile(pattern)) for name, what, pattern, _ in RULES]
    for top in PRODUCT_DIRS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            lines = code_of(path.read_text(encoding="utf-8", errors="replace")).split("\n")
            for lineno, line in enumerate(lines, 1):
                for name, what, regex in compiled:
                    if not regex.search(line):
                        continue
                    if any(f == rel and r == name and t in line for f, r, t, _ in ALLOWED):
                        continue
                    yield rel, lineno, name, what, line.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", type=pathlib.Path, required=True, help="the source tree")
    args = parser.parse_args()

    status = 0
    for name, _, pattern, example in RULES:
        if not re.search(pattern, code_of(example)):
            print(f"rule {name} no longer catches its example: {example}")
            status = 1

    for rel, lineno, name, what, line in findings(args.root):
        print(f"{rel}:{lineno}: {what} ({name}): {line}")
        status = 1
    if status:
        print("Name these through otp/layout.h, otp/reading.h or host/ (or allow the line "
              "in tests/layout/layout_literals.py with the reason).")
    return status


if __name__ == "__main__":
    sys.exit(main())
