#!/bin/sh
# The fault and load end-to-end tests at soak length: the same scenarios as
# in `make test`, with larger counts, and the repeating ones going on for
# SOAK_SECONDS each (default 120, at most 3600). Every scenario stops by
# itself; ctest's time-out is the outer bound. The figures each scenario
# printed are shown at the end.
set -eu

BUILD=${BUILD:-build}
SOAK_SECONDS=${SOAK_SECONDS:-120}
JOBS=${SOAK_JOBS:-4}

case $SOAK_SECONDS in
    ''|*[!0-9]*) echo "soak: SOAK_SECONDS must be a number of seconds" >&2; exit 2 ;;
esac
# A scenario runs its phase, then winds down (sessions removed, threads
# back to idle); three times the phase plus five minutes covers both.
limit=$((SOAK_SECONDS * 3 + 300))

cd "$BUILD"
status=0
VANT_SOAK=1 VANT_SOAK_SECONDS=$SOAK_SECONDS \
    ctest -R '^(Soak|Fault)[A-Za-z]*EndToEndTest\.' -j "$JOBS" --output-on-failure \
    --timeout "$limit" || status=$?
echo "--- soak figures"
grep -h -E '^(soak figures|hostile callers|vant.dat):' Testing/Temporary/LastTest.log || true
exit $status
