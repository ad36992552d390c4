#!/usr/bin/env python3
"""The include-boundary check on a small tree: a target reaching past what it links is caught,
through a private link or a header-only library too; what it links (directly or through what
its dependencies expose) is allowed."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_boundaries.py")


def run(tree, manifest):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        lines = []
        for name, kind, sources, links, exposes in manifest:
            lines.append("\t".join([name, kind, "|".join(os.path.join(root, s) for s in sources), "|".join(links),
                                    "|".join(exposes)]))
        with open(os.path.join(root, "manifest.tsv"), "w") as f:
            f.write("\n".join(lines) + "\n")
        proc = subprocess.run([sys.executable, CHECK, "--manifest", os.path.join(root, "manifest.tsv"),
                               "--source-dir", root, "--generated-dir", os.path.join(root, "gen")],
                              capture_output=True, text=True)
        return proc.returncode, proc.stdout


TREE = {
    "low/low.h": "#pragma once\n",
    "low/low.cc": '#include "low/low.h"\n',
    "mid/mid.h": '#pragma once\n#include "low/low.h"\n',
    "mid/mid.cc": '#include "mid/mid.h"\n',
    "top/top.cc": '#include "mid/mid.h"\n#include "low/low.h"\n#include <vector>\n',
    "only/only.h": "#pragma once\n",
}


def main():
    low = ("low", "STATIC_LIBRARY", ["low/low.cc"], [], [])
    only = ("only", "INTERFACE_LIBRARY", ["only/only.h"], [], [])
    cases = [
        # (what, manifest, expected exit, text expected in the output)
        ("links what it includes, low through mid's public link",
         [low, ("mid", "STATIC_LIBRARY", ["mid/mid.cc"], ["low"], ["low"]),
          ("top", "EXECUTABLE", ["top/top.cc"], ["mid"], [])], 0, "none reaches past"),
        ("low reached only through mid's private link",
         [low, ("mid", "STATIC_LIBRARY", ["mid/mid.cc"], ["low"], ["$<LINK_ONLY:low>"]),
          ("top", "EXECUTABLE", ["top/top.cc"], ["mid"], [])], 1, 'top: top/top.cc includes "low/low.h" of low'),
        ("mid's own header reaches low, which mid does not link",
         [low, ("mid", "STATIC_LIBRARY", ["mid/mid.cc"], [], []),
          ("top", "EXECUTABLE", ["top/top.cc"], ["mid", "low"], [])], 1, 'mid: mid/mid.h includes "low/low.h"'),
    ]
    failed = 0
    for what, manifest, code, text in cases:
        got, out = run(TREE, manifest + [only])
        if got != code or text not in out:
            print(f"FAIL {what}: exit {got}, output:\n{out}")
            failed += 1
    tree = dict(TREE, **{"top/top.cc": '#include "only/only.h"\n'})
    got, out = run(tree, [("top", "EXECUTABLE", ["top/top.cc"], [], []), only])
    if got != 1 or 'includes "only/only.h" of only' not in out:
        print(f"FAIL a header-only library not linked: exit {got}, output:\n{out}")
        failed += 1
    got, out = run(tree, [("top", "EXECUTABLE", ["top/top.cc"], ["only"], []), only])
    if got != 0:
        print(f"FAIL a header-only library linked: exit {got}, output:\n{out}")
        failed += 1
    print("include boundaries self-test:", "failed" if failed else "passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
