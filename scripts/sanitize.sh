#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers, each in a build folder of its own:
#   build-asan: AddressSanitizer and UndefinedBehaviorSanitizer, the whole test suite;
#   build-tsan: ThreadSanitizer, the tests of the update check's threads, the processor, the
#               diagnostics and capture, and the CLAP and VST3 hosts, among them the host that
#               runs the VST3 run loop on a thread of its own (the rest adds nothing there and
#               takes long).
# JUCE is compiled into the project's static library, so it is instrumented too. The host tests
# load the plug-ins, which are instrumented like the test programs themselves. The sanitizers keep
# their own heap, so the tests that replace it to count allocations (RealtimeSafety and the host
# allocation test) are not built here; scripts/test.sh runs them. Not part of CI:
# the two builds take the better part of an hour on two cores.
#
#   bash scripts/sanitize.sh [asan|tsan]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${QUORVEL_JOBS:-4}"
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)

configure ()
{
    local folder="$1" flags="$2"
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_BENCH=OFF \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        -DCMAKE_MODULE_LINKER_FLAGS="$flags"
}

# -noreset: see scripts/test.sh; a reset between two tests closes the display of a third.
display ()
{
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
}

for kind in "${kinds[@]}"; do
    case "$kind" in
        asan)
            configure build-asan "-fsanitize=address,undefined -fno-omit-frame-pointer"
            cmake --build build-asan -j "$jobs"
            # Leaks are reported too; any finding fails the test that met it.
            (cd build-asan && ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
                display ctest --output-on-failure -j "$jobs" --timeout 1800)
            ;;
        tsan)
            configure build-tsan "-fsanitize=thread -fno-omit-frame-pointer"
            cmake --build build-tsan -j "$jobs" --target quorvel_tests quorvel_host_tests
            # halt_on_error: a report fails the test instead of scrolling past. The one
            # suppression is JUCE's VST3 client setting its controller's value from its own
            # thread (see the file).
            suppressions="$PWD/scripts/tsan-suppressions.txt"
            (cd build-tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions" \
                display ctest --output-on-failure -j "$jobs" --timeout 1800 \
                    -R '^(AsyncHttpGet|UpdateChecker|ChorusQuorvelProcessor|StateXml|AudioDiagnosticsTest|AudioCaptureTest|ClapHostTest|SignalChainHost|Vst3Host|Vst3RunLoopThread)\.')
            ;;
        *)
            echo "usage: $0 [asan|tsan]..." >&2
            exit 2
            ;;
    esac
done
