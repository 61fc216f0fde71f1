#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) in their own
# build directory and runs them side by side, each for FUZZ_SECONDS seconds
# (default 60) from its seed corpus. New inputs the fuzzer finds go to a scratch corpus in the
# build directory, not into the repository; a crash stops the run with the
# input saved under build-fuzz/crashes/<target>/.
#
#   fuzz/run.sh                  every target, 60 s each
#   FUZZ_SECONDS=5 fuzz/run.sh   the short form that CI runs
#   fuzz/run.sh sap_reader       one target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD:-build-fuzz}"
targets=(telnet_filter cirx_datagram cirx_circuit sap_reader tunnel_hub tunnel_client ethernet_reader
         config_loader web_request)
if [ $# -gt 0 ]; then
    targets=("$@")
fi

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is missing; scripts/deps.sh --fuzz installs it" >&2
    exit 1
fi
[ -f "$build/build.ninja" ] ||
    cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# Leaks are reported and fail the run like crashes; the allocation cap keeps
# a runaway input from taking the machine.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target's run; its summary line goes to a file, so that the targets
# can run side by side (each fuzzer is one process on one core) and still
# report in order.
run_one() {
    local t=$1
    local work="$build/corpus/$t" crashes="$build/crashes/$t" log="$build/logs/$t.log"
    mkdir -p "$work" "$crashes" "$(dirname "$log")"
    local args=(-max_total_time="$seconds" -print_final_stats=1 -max_len=4096 -rss_limit_mb=2048
                -artifact_prefix="$crashes/")
    local dict="fuzz/dict/$t.dict"
    [ -f "$dict" ] || dict="fuzz/dict/${t%%_*}.dict"
    [ -f "$dict" ] && args+=(-dict="$dict")
    # The trace lines the code prints on standard output are of no interest.
    if "$build/bin/fuzz_$t" "${args[@]}" -close_fd_mask=1 "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
        local runs
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        printf '%-16s %12s %8s\n' "$t" "$runs" "$((runs / seconds))" >"$log.summary"
    else
        {
            echo "fuzz: $t FAILED; its log is $log, the input in $crashes/:"
            grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 || true
        } >"$log.summary"
        return 1
    fi
}

pids=()
for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=($!)
done
status=0
printf '%-16s %12s %8s\n' target executions exec/s
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        cat "$build/logs/${targets[$i]}.log.summary"
    else
        status=1
        cat "$build/logs/${targets[$i]}.log.summary" >&2
    fi
done
exit $status
