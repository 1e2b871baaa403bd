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
unformatted=()
while IFS= read -r file; do
    if ! "$FORMAT" --dry-run -Werror "$file" >/dev/null 2>&1; then
        unformatted+=("$file")
    fi
done < <(git ls-files 'Source/*' 'tools/*' 'tests/*' 'benchmarks/*' 'fuzz/*' | grep -E '\.(cpp|h|hpp|c|mm)$')

if [ "${#unformatted[@]}" -gt 0 ]; then
    echo "check-format: clang-format-14 would change ${#unformatted[@]} file(s):"
    printf '  %s\n' "${unformatted[@]}"
    echo "fix with: clang-format-14 -i <file>..."
    exit 1
fi
echo "check-format: every file is formatted"
