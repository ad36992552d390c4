#!/usr/bin/env bash
# Checks the house style: every C++ file laid out as .clang-format says, and every translation
# unit clean under .clang-tidy's checks. CI runs it after the ASan build, whose compile commands
# and generated headers clang-tidy reads.
#
#   scripts/lint.sh [--build-dir build/asan] [--fix] [--since COMMIT] [FILE...]
#
# --fix rewrites the files' layout in place (clang-tidy's findings are left to fix by hand).
# --since limits clang-tidy to the translation units of the sources changed since COMMIT plus one
# reader of each changed header, and its findings to the changed files (CI passes the commit
# recorded in hack/lint/base). With FILEs, only those are checked. Translation units found clean
# are remembered (see hack/lint/tidy.py), so a run after a small change is quick.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=build/asan
fix=false
since=
files=()
while (($#)); do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --fix) fix=true; shift ;;
    --since) since=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) echo "lint: unknown option $1" >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done

format=clang-format-16
for tool in "$format" clang-tidy-16; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing; run scripts/setup.sh" >&2; exit 2; }
done

if ((${#files[@]} == 0)); then
  mapfile -t sources < <(git ls-files '*.cc' '*.h')
else
  sources=("${files[@]}")
fi

status=0
if $fix; then
  "$format" -i "${sources[@]}"
else
  echo "lint: layout of ${#sources[@]} files"
  "$format" --dry-run --Werror "${sources[@]}" || { echo "lint: run scripts/lint.sh --fix" >&2; status=1; }
fi

[[ -f $build_dir/compile_commands.json ]] || { echo "lint: no $build_dir/compile_commands.json; build first" >&2; exit 2; }
cc_files=()
for f in "${sources[@]}"; do [[ $f == *.cc ]] && cc_files+=("$f"); done
tidy_args=(--build-dir "$build_dir" --jobs "${KELP_JOBS:-$(nproc)}")
[[ -n $since ]] && tidy_args+=(--since "$since")
if ((${#files[@]} == 0)); then
  python3 hack/lint/tidy.py "${tidy_args[@]}" || status=1
elif ((${#cc_files[@]})); then
  python3 hack/lint/tidy.py "${tidy_args[@]}" "${cc_files[@]}" || status=1
fi
exit $status
