#!/bin/sh
# Runs the built XML scanning benchmark (it builds nothing) and checks that a
# manifest whose one element holds 100,000 attributes scans in under a second,
# in name order, shuffled and as declared defaults, and that the scan grows
# with the input, not its square: 100,000 attributes may take at most 20 times
# as long as 10,000. Times are the best of several runs in CPU time of the
# scanning thread.
#   bench/xml/run.sh [build folder]   (default: build/ at the top of the repository)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bench/xml/xml_bench
if [ ! -x "$bench" ]; then
  echo "xml_bench not found at $bench; build the target xml_bench first" >&2
  exit 2
fi
out=$("$bench")
echo "$out" | awk '
  { v[$1] = $2 }
  END {
    printf "File element of 10,000 attributes (%.1f KB): %.2f ms (%d read)\n", v["manifest_10k_kb"], v["scan_10k_ms"], v["attrs_10k"]
    printf "File element of 100,000 attributes (%.1f KB), descending names: %.2f ms (%d read)\n", \
      v["manifest_100k_kb"], v["scan_100k_ms"], v["attrs_100k"]
    printf "the same, shuffled: %.2f ms (%d read)\n", v["scan_100k_shuffled_ms"], v["attrs_100k_shuffled"]
    printf "100,000 declared defaults, half given (%.1f KB): %.2f ms (%d read)\n", \
      v["defaults_100k_kb"], v["scan_100k_defaults_ms"], v["attrs_100k_defaults"]
    ok = 1
    if (v["attrs_100k"] != 100000 || v["attrs_100k_shuffled"] != 100000 || v["attrs_100k_defaults"] != 100000) {
      print "attribute count: FAILED, not every attribute was read"; ok = 0
    }
    worst = v["scan_100k_ms"]
    if (v["scan_100k_shuffled_ms"] > worst) worst = v["scan_100k_shuffled_ms"]
    if (v["scan_100k_defaults_ms"] > worst) worst = v["scan_100k_defaults_ms"]
    if (worst < 1000) printf "slowest 100,000: %.2f ms (limit 1000): ok\n", worst
    else { printf "slowest 100,000: %.2f ms (limit 1000): FAILED\n", worst; ok = 0 }
    ratio = v["scan_100k_ms"] / v["scan_10k_ms"]
    if (ratio <= 20) printf "100,000 / 10,000 = %.2f (limit 20): ok\n", ratio
    else { printf "100,000 / 10,000 = %.2f (limit 20): FAILED, the scan grows with the square\n", ratio; ok = 0 }
    exit ok ? 0 : 1
  }'
