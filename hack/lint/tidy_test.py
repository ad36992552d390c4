#!/usr/bin/env python3
"""Which translation units the clang-tidy run checks for a change: the changed sources' own
units, units not built yet, and one reader (the one with the fewest inputs) for each changed
header that those do not already read."""
import importlib.util
import os
import sys

spec = importlib.util.spec_from_file_location(
    "tidy", os.path.join(os.path.dirname(os.path.abspath(__file__)), "tidy.py"))
tidy = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tidy)

BUILD = "/src/build"


def unit(name):
    return {"file": f"/src/{name}.cc", "command": f"c++ -c /src/{name}.cc -o {name}.o"}


# Object -> the files the build recorded it reading (relative to the build directory).
DEPS = {
    "small.o": ["../small.cc", "../common.h"],
    "big.o": ["../big.cc", "../common.h", "../extra.h", "../more.h"],
    "other.o": ["../other.cc", "../extra.h"],
    "mid.o": ["../mid.cc", "../common.h", "../extra.h"],
}
UNITS = [unit("big"), unit("small"), unit("other"), unit("mid"), unit("fresh")]

CASES = [
    # (what changed, the units checked)
    ({"/src/README.md"}, ["fresh"]),
    ({"/src/big.cc"}, ["big", "fresh"]),
    # A header every unit reads costs its smallest reader only.
    ({"/src/common.h"}, ["fresh", "small"]),
    ({"/src/extra.h"}, ["fresh", "other"]),
    # A changed source already reads the changed header: nothing more to check.
    ({"/src/mid.cc", "/src/common.h", "/src/extra.h"}, ["fresh", "mid"]),
    # Two headers: the first reader chosen may cover the second.
    ({"/src/common.h", "/src/more.h"}, ["big", "fresh", "small"]),
]


def main():
    failures = 0
    for changed, want in CASES:
        got = sorted(os.path.basename(e["file"])[:-3] for e in tidy.units_for_change(UNITS, changed, DEPS, BUILD))
        if got != want:
            failures += 1
            print(f"changed {sorted(changed)}: checked {got}, want {want}")
    print("tidy selection: ok" if not failures else f"tidy selection: {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
