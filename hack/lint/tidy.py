#!/usr/bin/env python3
"""Runs clang-tidy over the project's translation units and reports the findings in its sources.

A translation unit found clean is remembered under the cache directory, keyed by what decides the
answer: clang-tidy's version and configuration, the compile command and the contents of every
file the unit reads from the source tree (the build's dependency records list them). So a run
after a small change looks only at the units the change can affect, and a clean tree costs
seconds; a unit with findings is never remembered.

Findings in generated code (under the build directory) and in system headers are not reported:
the first follows the generator, the second is not ours.

    hack/lint/tidy.py --build-dir build/asan [--jobs N] [--cache-dir DIR] [FILE...]
"""
import argparse
import concurrent.futures
import functools
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

DIAGNOSTIC = re.compile(r"^(?P<path>/[^:]+):(?P<line>\d+):(?P<col>\d+): (?P<level>warning|error): (?P<text>.*)$")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, help="a configured and built CMake build directory")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--cache-dir", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "kelp-ctrl", "tidy"))
    parser.add_argument("--clang-tidy", default="clang-tidy-16")
    parser.add_argument("--export-fixes", metavar="DIR", help="write each unit's suggested fixes to DIR (YAML)")
    parser.add_argument("--since", metavar="COMMIT",
                        help="only the units of sources changed since COMMIT and one reader of each changed header "
                             "(all when COMMIT is unknown)")
    parser.add_argument("files", nargs="*", help="only these sources (default: all of them)")
    return parser.parse_args()


def ninja_deps(build_dir):
    """Object file (relative to the build dir) -> the files it was compiled from."""
    out = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True, text=True, check=False).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0]
            if "(STALE)" in line:
                current = None
            else:
                deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


def changed_since(commit, source_root):
    """The files changed since commit (committed or not), absolute; None when commit is unknown."""
    known = subprocess.run(["git", "-C", source_root, "cat-file", "-e", commit + "^{commit}"], capture_output=True)
    if known.returncode != 0:
        return None
    out = subprocess.run(["git", "-C", source_root, "diff", "--name-only", commit], capture_output=True, text=True,
                         check=True).stdout
    untracked = subprocess.run(["git", "-C", source_root, "ls-files", "--others", "--exclude-standard"],
                               capture_output=True, text=True, check=True).stdout
    return {os.path.join(source_root, p) for p in (out + untracked).split()}


def units_for_change(entries, changed, deps, build_dir):
    """The units to check for a change: those of the changed sources (and any not built yet, whose
    inputs are unknown) and, for each changed header none of those reads, the unit with the fewest
    inputs among the ones that read it.

    Only findings in changed files are reported, and clang-tidy reports a header's findings the
    same in every unit that includes it, so one reader stands for all; a change to a header that
    most of the tree includes then costs one unit, not the whole tree."""
    def inputs_of(entry):
        obj = object_of(entry["command"])
        return {os.path.normpath(os.path.join(build_dir, p)) for p in deps.get(obj, [])} | {entry["file"]}

    chosen, covered, readers = [], set(), {}
    for entry in entries:
        inputs = inputs_of(entry)
        if entry["file"] in changed or object_of(entry["command"]) not in deps:
            chosen.append(entry)
            covered |= inputs & changed
            continue
        for header in inputs & changed:
            best = readers.get(header)
            if best is None or len(inputs) < best[0]:
                readers[header] = (len(inputs), entry)
    for header in sorted(readers):
        if header in covered:
            continue
        entry = readers[header][1]
        chosen.append(entry)
        covered |= inputs_of(entry) & changed
    return chosen


def in_files(diagnostic, files):
    m = DIAGNOSTIC.match(diagnostic)
    return m is not None and os.path.normpath(m.group("path")) in files


def object_of(command):
    args = shlex.split(command)
    return args[args.index("-o") + 1] if "-o" in args else None


@functools.lru_cache(maxsize=None)
def file_digest(full):
    """A file's content hash, read once per run however many units include the file."""
    try:
        with open(full, "rb") as f:
            return hashlib.sha256(f.read()).digest()
    except OSError:
        return b"missing"


def digest_of(paths, source_root, build_dir):
    h = hashlib.sha256()
    for path in sorted(set(paths)):
        full = os.path.normpath(os.path.join(build_dir, path))
        if not full.startswith(source_root + os.sep):
            continue  # system headers: covered by the compile command and tool version
        h.update(os.path.relpath(full, source_root).encode())
        h.update(file_digest(full))
    return h.hexdigest()


def run_one(tidy, build_dir, source_root, gen_root, entry, export_dir):
    command = [tidy, "-p", build_dir, "--quiet", "--extra-arg=-Wno-unknown-warning-option"]
    if export_dir:
        name = hashlib.sha256(entry["file"].encode()).hexdigest()[:16] + ".yaml"
        command.append("--export-fixes=" + os.path.join(export_dir, name))
    proc = subprocess.run(command + [entry["file"]], capture_output=True, text=True, check=False)
    findings, keep = [], False
    for line in proc.stdout.splitlines():
        m = DIAGNOSTIC.match(line)
        if m:
            path = os.path.normpath(m.group("path"))
            compile_error = "[clang-diagnostic-error]" in line
            keep = compile_error or (path.startswith(source_root + os.sep) and not path.startswith(gen_root))
            if keep:
                findings.append([line])
        elif keep and findings and not line.startswith("Suppressed") and "warnings generated" not in line:
            findings[-1].append(line)
    if proc.returncode != 0 and not findings and "error" in proc.stderr and "treated as error" not in proc.stderr:
        findings.append([f"{entry['file']}: clang-tidy failed: {proc.stderr.strip()[-2000:]}"])
    return findings


def main():
    args = parse_args()
    build_dir = os.path.abspath(args.build_dir)
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    source_root = os.path.dirname(source_root)
    gen_root = build_dir + os.sep
    wanted = {os.path.abspath(p) for p in args.files}
    entries = [e for e in commands
               if e["file"].startswith(source_root + os.sep) and not e["file"].startswith(gen_root)
               and (not wanted or os.path.abspath(e["file"]) in wanted)]

    with open(os.path.join(source_root, ".clang-tidy"), "rb") as f:
        config = f.read()
    version = subprocess.run([args.clang_tidy, "--version"], capture_output=True, text=True, check=True).stdout
    deps = ninja_deps(build_dir)
    os.makedirs(args.cache_dir, exist_ok=True)
    if args.export_fixes:
        os.makedirs(args.export_fixes, exist_ok=True)

    def key_of(entry):
        obj = object_of(entry["command"])
        if obj not in deps:
            return None  # not built yet: its inputs are unknown, so it is always looked at
        h = hashlib.sha256()
        h.update(config)
        h.update(version.encode())
        # Where the clone lives, and how much debug information the build asks for, do not change
        # the verdict.
        command = re.sub(r" -g\S*", "", entry["command"])
        h.update(command.replace(build_dir, "<build>").replace(source_root, "<source>").encode())
        h.update(digest_of(deps[obj] + [entry["file"]], source_root, build_dir).encode())
        return h.hexdigest()

    changed = changed_since(args.since, source_root) if args.since else None
    if changed is not None:
        entries = units_for_change(entries, changed, deps, build_dir)

    todo = []
    for entry in entries:
        key = key_of(entry)
        if key and os.path.exists(os.path.join(args.cache_dir, key)):
            continue
        todo.append((entry, key))
    print(f"tidy: {len(entries)} translation units, {len(entries) - len(todo)} known clean, checking {len(todo)}",
          flush=True)

    reported, failed = set(), 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(run_one, args.clang_tidy, build_dir, source_root, gen_root, e, args.export_fixes): (e, k) for e, k in todo}
        for done in concurrent.futures.as_completed(futures):
            entry, key = futures[done]
            findings = done.result()
            if not findings:
                if key:
                    open(os.path.join(args.cache_dir, key), "w").close()
                continue
            if changed is not None:
                # Only what the change wrote: findings in older, unchanged headers belong to the
                # baseline. A unit that does not compile is reported wherever the error is.
                findings = [f for f in findings if "[clang-diagnostic-error]" in f[0] or in_files(f[0], changed)]
                if not findings:
                    continue
            failed += 1
            for finding in findings:
                if finding[0] in reported:
                    continue
                reported.add(finding[0])
                print("\n".join(finding), flush=True)
    if failed:
        print(f"tidy: findings in {len(reported)} places ({failed} translation units)", file=sys.stderr)
        return 1
    print("tidy: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
