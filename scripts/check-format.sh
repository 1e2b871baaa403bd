#!/usr/bin/env bash
# Fails, listing the files, when clang-format would change any C++ file of the project. The
# version is pinned: another clang-format release lays out the same style differently.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FORMAT="$(command -v clang-format-14 || true)"
if [ -z "$FORMAT" ]; then
    echo "check-format: clang-format-14 is missing (run scripts/setup.sh)" >&2
    exit 1
fi

cd "$ROOT"
mapfile -t files < <(git ls-files 'Source/*' 'tools/*' 'tests/*' 'benchmarks/*' 'fuzz/*' | grep -E '\.(cpp|h|hpp|c|mm)$')
# One run over every file; its complaints name the files.
if report="$("$FORMAT" --dry-run -Werror "${files[@]}" 2>&1)"; then
    echo "check-format: every file is formatted"
    exit 0
fi
echo "check-format: clang-format-14 would change:"
grep -oE '^[^:]+\.(cpp|h|hpp|c|mm):' <<<"$report" | sort -u | sed 's/:$//; s/^/  /'
echo "fix with: clang-format-14 -i <file>..."
exit 1
