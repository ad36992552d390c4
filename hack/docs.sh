#!/usr/bin/env bash
# Generates the command reference from a kelp-ctrl binary: markdown pages into DIR/reference and
# man pages into DIR/man. The man pages' date is pinned so that the output only changes when the
# commands, flags or texts do.
#
#   hack/docs.sh BINARY DIR          (refresh the committed copy: hack/docs.sh build/.../kelp-ctrl docs)
set -euo pipefail
binary=${1:?usage: docs.sh BINARY DIR}
dir=${2:?usage: docs.sh BINARY DIR}
date="Tue, 01 Dec 2026 00:00:00 +0000"
rm -rf "$dir/reference" "$dir/man"
mkdir -p "$dir/reference" "$dir/man"
# No configuration file or environment may change the documented defaults.
env -i PATH="$PATH" HOME=/nonexistent TMPDIR=/tmp "$binary" generate doc markdown "$dir/reference" >/dev/null
env -i PATH="$PATH" HOME=/nonexistent TMPDIR=/tmp "$binary" generate doc manpage --current-date "$date" --year 2026 "$dir/man" >/dev/null
