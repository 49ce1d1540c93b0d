#!/usr/bin/env bash
# Shows whether the working tree sounds exactly like a git revision: renders the fixed scenarios of
# tools/render-hash at both and compares every output sample.
#
#     tools/compare-renders.sh [--tolerance-db X] [REV]
#
#     REV               the revision to compare against (default HEAD~1)
#     --tolerance-db X  accept differences whose largest sample difference is below X dBFS (e.g. -100)
#
# Prints, per scenario, "identical" or the largest absolute sample difference in dBFS.
# Exit code 0 when every scenario is identical (or within the tolerance), 1 when one differs,
# 2 on a usage or build error.
#
# The working tree builds in build/tests, as tools/test.sh does. REV is checked out into a temporary
# git worktree under /tmp (removed afterwards) with the current tools/render-hash copied into it, and
# builds into build/render-ref-<sha>, which later runs reuse. Only the render tool and what it links
# are built; the first build of a revision takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    exit "${1:-2}"
}

tolerance=()
rev=HEAD~1

while [[ $# -gt 0 ]]; do
    case "$1" in
        --tolerance-db)
            [[ $# -ge 2 ]] || usage
            tolerance=(--tolerance-db "$2")
            shift 2
            ;;
        -h | --help) usage 0 ;;
        -*) usage ;;
        *)
            rev=$1
            shift
            ;;
    esac
done

sha=$(git rev-parse --verify --quiet "$rev^{commit}") || { echo "unknown revision: $rev" >&2; exit 2; }
short=${sha:0:12}
jobs=$(nproc)
target=zel_render_hash
flags=(-DCMAKE_BUILD_TYPE=Release -DZEL_ASSERTIONS=ON)

# A fixed path per checkout and revision: the reference build folder's cache is tied to its source
# folder, and two checkouts comparing against the same revision must not share (and remove) one.
worktree=/tmp/zel-render-ref-$(printf '%s' "$root" | sha256sum | cut -c1-8)-$short
refBuild=$root/build/render-ref-$short
dumps=$(mktemp -d /tmp/zel-render-dumps-XXXXXX)

removeWorktree() {
    if [[ -e "$worktree" ]] && ! git worktree remove --force "$worktree" 2> /dev/null; then
        rm -rf "$worktree"
        git worktree prune
    fi
}

cleanup() {
    removeWorktree
    rm -rf "$dumps"
}
trap cleanup EXIT

# Runs a configure or build step quietly, showing its log only when it fails.
quietly() {
    local log
    log=$(mktemp /tmp/zel-render-log-XXXXXX)
    if ! "$@" > "$log" 2>&1; then
        tail -n 40 "$log" >&2
        rm -f "$log"
        echo "failed: $*" >&2
        exit 2
    fi
    rm -f "$log"
}

findTool() {
    find "$1" -type f -name "$target" -perm -u+x -print -quit
}

# The working tree: the same configuration as the test build, which it shares.
echo "== building the working tree" >&2
quietly cmake -S . -B build/tests "${flags[@]}"
quietly cmake --build build/tests -j "$jobs" --target "$target"
current=$(findTool build/tests)

# The reference: rebuilt only when the revision or the render tool's sources change.
toolStamp=$(cd tools/render-hash && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -c1-64)
reference=""

if [[ -f "$refBuild/render-tool.stamp" && "$(cat "$refBuild/render-tool.stamp")" == "$toolStamp" ]]; then
    reference=$(findTool "$refBuild")
fi

if [[ -z "$reference" ]]; then
    echo "== building $short ($rev)" >&2

    removeWorktree # left by an interrupted run
    git worktree add --quiet --detach "$worktree" "$sha"

    # The checkout's files get the commit's time, older than a previous build's objects, so a reused
    # build folder recompiles only the render tool rather than everything.
    committed=$(git log -1 --format=%ct "$sha")
    (cd "$worktree" && git ls-files -z | xargs -0 touch -h -d "@$committed")

    rm -rf "$worktree/tools/render-hash"
    cp -R tools/render-hash "$worktree/tools/render-hash"

    if ! grep -q 'add_subdirectory(tools/render-hash)' "$worktree/CMakeLists.txt"; then
        printf '\nadd_subdirectory(tools/render-hash)\n' >> "$worktree/CMakeLists.txt"
    fi

    touch -d "@$committed" "$worktree/CMakeLists.txt"

    refFlags=("${flags[@]}")

    if grep -q 'option(ZEL_BUILD_BENCHMARKS' "$worktree/CMakeLists.txt"; then
        refFlags+=(-DZEL_BUILD_BENCHMARKS=OFF)
    fi

    quietly cmake -S "$worktree" -B "$refBuild" "${refFlags[@]}"
    quietly cmake --build "$refBuild" -j "$jobs" --target "$target"
    reference=$(findTool "$refBuild")
    echo "$toolStamp" > "$refBuild/render-tool.stamp"
fi

[[ -n "$current" && -n "$reference" ]] || { echo "the render tool was not built" >&2; exit 2; }

echo "== rendering" >&2
"$reference" --dump "$dumps/reference" > /dev/null &
referenceRun=$!
"$current" --dump "$dumps/current" > /dev/null || { echo "the working tree's render failed" >&2; exit 2; }
wait "$referenceRun" || { echo "the reference render failed" >&2; exit 2; }

status=0
python3 tools/render-hash/compare-dumps.py "$dumps/reference" "$dumps/current" "${tolerance[@]}" || status=$?
exit "$status"
