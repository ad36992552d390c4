#!/usr/bin/env python3
"""Counts one client's requests in an API server audit log (JSON lines) and finds its no-ops.

    audit_requests.py AUDIT_LOG USER_AGENT_PREFIX OBJECTS

Prints a table of requests by verb and resource (with subresource), per object of the kind the
client owns (OBJECTS of them), and lists the writes that changed nothing: an update or patch
whose answer carries the resource version the object already had, as the last answer of any
client told. Dry-run requests are counted apart; answers other than 2xx are shown by code. Exit status 0; the caller reads the table.
"""
import collections
import json
import sys


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    path, agent, objects = sys.argv[1], sys.argv[2], max(1, int(sys.argv[3]))
    counts = collections.Counter()
    refused = collections.defaultdict(collections.Counter)  # what -> code -> count
    noops = collections.Counter()
    examples = {}
    last_version = {}  # (namespace, resource, name) -> resourceVersion last answered
    with open(path, encoding="utf-8") as log:
        for line in log:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event.get("stage") != "ResponseComplete":
                continue
            ref = event.get("objectRef") or {}
            resource = ref.get("resource", "")
            if ref.get("apiGroup"):
                resource += "." + ref["apiGroup"]
            key = (ref.get("namespace", ""), resource, ref.get("name", ""))
            answer = event.get("responseObject") or {}
            version = (answer.get("metadata") or {}).get("resourceVersion")
            code = (event.get("responseStatus") or {}).get("code", 0)
            mine = (event.get("userAgent") or "").startswith(agent)
            dry = "dryRun=" in (event.get("requestURI") or "")
            if mine:
                what = event.get("verb", "?") + " " + resource
                if ref.get("subresource"):
                    what += "/" + ref["subresource"]
                if dry:
                    what += " (dry run)"
                counts[what] += 1
                if not 200 <= code < 300:
                    refused[what][code] += 1
                if (event.get("verb") in ("update", "patch") and not dry and code == 200
                        and version and last_version.get(key) == version):
                    noops[what] += 1
                    examples.setdefault(what, event.get("requestURI"))
            if version and not dry and 200 <= code < 300 and answer.get("kind") != "Status":
                last_version[key] = version
    total = sum(counts.values())
    print(f"requests of {agent}*: {total}, {total / objects:.1f} per object ({objects} objects)")
    for what, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
        codes = ", ".join(f"{k} x{v}" for k, v in sorted(refused[what].items()))
        print(f"  {what:<48} {n:>6}  {n / objects:6.2f} per object" + (f"  (answered {codes})" if codes else ""))
    if noops:
        print("writes that changed nothing:")
        for what, n in sorted(noops.items()):
            print(f"  {what:<48} {n:>6}   e.g. {examples[what]}")
    else:
        print("writes that changed nothing: none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
