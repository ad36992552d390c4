#!/usr/bin/env python3
"""Fills the protobuf field numbers of the model (proto=N) from Kubernetes' generated.proto files.

    protonums.py MODEL.api... --proto FILE...

Run once when a package of the model gains members or moves to a newer Kubernetes version (the
generated.proto files are in the Go module cache, e.g. ~/go/pkg/mod/k8s.io/api@v0.34.4/core/v1/).
A member or @inline line of a struct whose message the files define gets proto=N of the field of
the same name; an @inline line takes the field whose type is the inlined record. Lines that already
carry proto= are left alone. Members the files do not know are listed, to be numbered by hand.
"""

import argparse
import re
import sys

FIELD = re.compile(r"^\s*(?:optional|repeated)?\s*(?:map<[^>]+>|[\w.]+)\s+(\w+)\s*=\s*(\d+)\s*;")
FIELD_TYPE = re.compile(r"^\s*(?:optional|repeated)?\s*([\w.]+)\s+\w+\s*=\s*\d+\s*;")


def load_proto(paths):
    messages = {}
    for path in paths:
        cur = None
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"^message (\w+) \{", line)
                if m:
                    cur = messages.setdefault(m.group(1), {"names": {}, "types": {}})
                    continue
                if line.startswith("}"):
                    cur = None
                    continue
                if cur is None or line.strip().startswith("//"):
                    continue
                m = FIELD.match(line)
                if m:
                    cur["names"][m.group(1)] = int(m.group(2))
                    t = FIELD_TYPE.match(line)
                    if t:
                        cur["types"][t.group(1).split(".")[-1]] = int(m.group(2))
    return messages


def fill(path, messages, missing):
    out = []
    cur = None
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
        m = re.match(r"^struct (\w+)", line)
        if m:
            cur = messages.get(m.group(1))
            out.append(line)
            continue
        stripped = line.strip()
        if cur is None or not line[:1].isspace() or not stripped or stripped.startswith("#") \
                or stripped.startswith("@typemeta") or "proto=" in line.split("|")[0]:
            out.append(line)
            continue
        head, sep, doc = line.rstrip("\n").partition("|")
        words = head.split()
        if words[0] == "@inline":
            num = cur["types"].get(words[1].split(".")[-1])
        else:
            num = cur["names"].get(words[0])
        if num is None:
            missing.append(f"{path}: {stripped[:60]}")
            out.append(line)
            continue
        head = head.rstrip() + f" proto={num}"
        out.append(head + (" " + sep + doc if sep else "") + "\n")
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--proto", nargs="+", required=True)
    ap.add_argument("models", nargs="+")
    args = ap.parse_args()
    messages = load_proto(args.proto)
    missing = []
    for path in args.models:
        fill(path, messages, missing)
    for m in missing:
        print("no number:", m, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
