#!/usr/bin/env bash
# The tree's lint: every C++ file formatted as .clang-format says, and clang-tidy's small set of
# checks (.clang-tidy) over every translation unit of the build. `make lint` runs it; `make test`
# runs it first. Usage: scripts/lint.sh BUILD_DIR (a configured build with compile_commands.json).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-lint}"
jobs="${JOBS:-$(nproc)}"

mapfile -t files < <(git ls-files -co --exclude-standard 'src/*.cpp' 'src/*.h' 'bench/*.cpp' 'bench/*.h')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/morvelta-format.$$; then
    grep -o '^[^:]*:' /tmp/morvelta-format.$$ | sort -u | sed 's/:$//;s/^/  mal formatado: /' >&2
    rm -f /tmp/morvelta-format.$$
    echo "Formatacao: rode 'make format' e confira a diferenca." >&2
    exit 1
fi
rm -f /tmp/morvelta-format.$$

# A module uses only lower layers (docs/ARCHITECTURE.md, Layers).
python3 scripts/layers.py

# clang 14 does not announce C++20 coroutines to libstdc++ and asio; the compiler that builds the
# tree (g++) does, so clang-tidy is told the same to see the same code.
run-clang-tidy -p "$build" -quiet -j "$jobs" \
    -extra-arg=-D__cpp_impl_coroutine=201902L -extra-arg=-DASIO_HAS_CO_AWAIT=1 \
    -extra-arg=-DASIO_HAS_STD_COROUTINE=1 "$PWD/(src|bench)/" >/tmp/morvelta-tidy.$$ 2>&1 || {
    grep -E 'error:|warning:' /tmp/morvelta-tidy.$$ | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
    rm -f /tmp/morvelta-tidy.$$
    echo "clang-tidy encontrou problemas (lista acima)." >&2
    exit 1
}
rm -f /tmp/morvelta-tidy.$$
echo "lint: formatacao e clang-tidy em ordem (${#files[@]} arquivos)"
