#!/usr/bin/env python3
"""Fails when a target includes a header of a target it does not link.

Each project header belongs to the library that compiles the source of the same name beside it,
else to the libraries (or, failing those, the programs) with sources in its folder or the
nearest folder above. A source of target T, and a header T owns, may include T's own headers
and those of the targets T links: directly, or through what those targets expose to their users
(their PUBLIC and INTERFACE links). System and third-party headers are not looked at.

    include_boundaries.py --manifest BUILD/include_boundaries.tsv --source-dir . --generated-dir BUILD/generated
"""
import argparse
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")


def read_manifest(path):
    targets = {}
    with open(path) as f:
        for line in f:
            name, kind, sources, links, interface = (line.rstrip("\n").split("\t") + [""] * 5)[:5]
            split = lambda text: [x for x in text.split("|") if x]
            targets[name] = {
                "kind": kind,
                "sources": [os.path.normpath(s) for s in split(sources)],
                "links": split(links),
                # What a user of the target also gets; link-only entries expose no headers.
                "exposes": [x for x in split(interface) if not LINK_ONLY.match(x)],
            }
    return targets


def closure(name, targets):
    """The targets whose headers name may include: itself, its links and what they expose."""
    own = targets[name]["links"] + targets[name]["exposes"]  # a header-only library has only the latter
    seen, todo = {name}, [x for x in own if not LINK_ONLY.match(x)]
    while todo:
        dep = todo.pop()
        if dep in seen or dep not in targets:
            continue
        seen.add(dep)
        todo.extend(targets[dep]["exposes"])
    return seen


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--generated-dir", required=True)
    args = parser.parse_args()
    roots = [os.path.abspath(args.source_dir), os.path.abspath(args.generated_dir)]
    targets = read_manifest(args.manifest)

    by_stem = collections.defaultdict(set)     # path without extension -> libraries compiling it
    by_dir = collections.defaultdict(set)      # folder -> libraries with sources there
    programs_by_dir = collections.defaultdict(set)
    for name, t in targets.items():
        for source in t["sources"]:
            if t["kind"] == "EXECUTABLE":
                programs_by_dir[os.path.dirname(source)].add(name)
            else:
                by_stem[os.path.splitext(source)[0]].add(name)
                by_dir[os.path.dirname(source)].add(name)

    def owners(header):
        # A generated header belongs with the folder of the sources it was generated for.
        if header.startswith(roots[1] + os.sep):
            return owned(header) or owned(os.path.join(roots[0], os.path.relpath(header, roots[1])))
        return owned(header)

    def owned(header):
        stem = os.path.splitext(header)[0]
        if by_stem.get(stem):
            return by_stem[stem]
        folder = os.path.dirname(header)
        while any(folder.startswith(r) for r in roots):
            if by_dir.get(folder):
                return by_dir[folder]
            if programs_by_dir.get(folder):
                return programs_by_dir[folder]
            if folder in roots:
                break
            folder = os.path.dirname(folder)
        return set()

    def resolve(included):
        for root in roots:
            candidate = os.path.join(root, included)
            if os.path.exists(candidate):
                return os.path.normpath(candidate)
        return None

    def includes_of(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return INCLUDE.findall(f.read())
        except OSError:
            return []

    # The files each target is answerable for: its sources and the headers it owns.
    owned_headers = collections.defaultdict(set)
    findings = []
    seen_unowned = set()
    for name, t in sorted(targets.items()):
        allowed = closure(name, targets)
        files = list(t["sources"])
        checked = set()
        while files:
            path = files.pop()
            if path in checked:
                continue
            checked.add(path)
            for included in includes_of(path):
                header = resolve(included)
                if header is None:
                    continue  # a system or third-party header, or one relative to the file
                who = owners(header)
                if not who:
                    if header not in seen_unowned:
                        seen_unowned.add(header)
                        findings.append(f"{os.path.relpath(header, roots[0])}: belongs to no target")
                    continue
                if not who & allowed:
                    findings.append(f"{name}: {os.path.relpath(path, roots[0])} includes \"{included}\" "
                                    f"of {', '.join(sorted(who))}, which {name} does not link")
                    continue
                if name in who:
                    files.append(header)  # its own header: what that includes counts too
    for f in sorted(set(findings)):
        print(f, flush=True)
    if findings:
        print(f"include boundaries: {len(set(findings))} findings", file=sys.stderr)
        return 1
    print(f"include boundaries: {len(targets)} targets, none reaches past what it links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
