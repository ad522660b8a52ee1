#!/bin/sh
# Times the tools people run on TypeScript today against graph_json_from_dir
# on one corpus, in one run, and prints the ratios.
#
#   bench/ts_tools.sh [CORPUS_SRC_DIR]    (default: node_modules/effect/src)
#
# tplant and dependency-cruiser are installed into TOOLS_DIR (default
# /tmp/kestro-ts-tools), never into the project. The corpus is copied outside
# the repository first, so that no ignore file of the repository applies.
# Needs `make build` (the module in build/python).
set -eu
cd "$(dirname "$0")/.."
REPO=$(pwd)
SRC=${1:-node_modules/effect/src}
TOOLS_DIR=${TOOLS_DIR:-/tmp/kestro-ts-tools}
PYTHON=${PYTHON:-/usr/bin/python3}

if [ ! -x "$TOOLS_DIR/node_modules/.bin/tplant" ] || [ ! -x "$TOOLS_DIR/node_modules/.bin/depcruise" ]; then
  mkdir -p "$TOOLS_DIR"
  [ -f "$TOOLS_DIR/package.json" ] || echo '{"private":true}' > "$TOOLS_DIR/package.json"
  # tplant's PlantUML renderer downloads a jar in its install script; the
  # Mermaid output does not need it. dependency-cruiser 17 is the last line
  # that runs on Node 20.
  (cd "$TOOLS_DIR" && npm install --no-audit --no-fund --ignore-scripts \
    tplant@3.1.3 dependency-cruiser@17.4.3 >/dev/null)
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus"
cp -R "$SRC" "$WORK/corpus/src"
files=$(find "$WORK/corpus/src" -type f \( -name '*.ts' -o -name '*.tsx' -o -name '*.mts' -o -name '*.cts' \) ! -name '*.d.ts' | wc -l)
bytes=$(find "$WORK/corpus/src" -type f \( -name '*.ts' -o -name '*.tsx' -o -name '*.mts' -o -name '*.cts' \) ! -name '*.d.ts' -exec cat {} + | wc -c)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

t0=$(now)
PYTHONPATH="$REPO/build/python" "$PYTHON" -c '
import sys, kestro_cli._core as k
out = k.graph_json_from_dir(sys.argv[1])
sys.stderr.write("graph_json_from_dir: %d bytes of JSON\n" % len(out))
' "$WORK/corpus/src" || { echo "graph_json_from_dir not available (build the module first)"; exit 1; }
t1=$(now)
(cd "$WORK/corpus" && "$TOOLS_DIR/node_modules/.bin/tplant" -i 'src/**/*.ts' -f mermaid > "$WORK/tplant.out")
t2=$(now)
(cd "$WORK/corpus" && "$TOOLS_DIR/node_modules/.bin/depcruise" src --no-config -T json > "$WORK/depcruise.out")
t3=$(now)

kestro=$(elapsed "$t0" "$t1")
tplant=$(elapsed "$t1" "$t2")
depcruise=$(elapsed "$t2" "$t3")
printf 'corpus: %s files, %.1f MB\n' "$files" "$(awk -v b="$bytes" 'BEGIN { print b / 1000000 }')"
printf 'graph_json_from_dir: %.2f s (whole process)\n' "$kestro"
printf 'tplant -f mermaid:   %.2f s  -> %sx slower\n' "$tplant" "$(ratio "$tplant" "$kestro")"
printf 'depcruise -T json:   %.2f s  -> %sx slower\n' "$depcruise" "$(ratio "$depcruise" "$kestro")"
