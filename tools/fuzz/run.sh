#!/usr/bin/env bash
# Fuzzes the readers of outside input under AddressSanitizer and UndefinedBehaviorSanitizer with
# libFuzzer (clang): the state block, the JSON of the settings and versions files, and a
# parameter value given as text. Not part of CI.
#
#   bash tools/fuzz/run.sh [state|stream|json|number]... [-- libFuzzer options]
#
# Each reader runs for QUORVEL_FUZZ_SECONDS (default 300) from the seeds below, and its
# findings (crash-*, timeout-*, leak-*) land in build-fuzz/<reader>/. The script goes on with the
# next reader after a finding, and exits non-zero at the end naming each saved input. JUCE's modules come from
# the patched copy of a configured build folder (build/juce/modules, made by scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

modules="${QUORVEL_JUCE_MODULES:-build/juce/modules}"
seconds="${QUORVEL_FUZZ_SECONDS:-300}"
out=build-fuzz
[ -d "$modules/juce_core" ] || { echo "no patched JUCE at $modules: run scripts/build.sh first" >&2; exit 2; }

readers=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do readers+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#readers[@]} -eq 0 ] && readers=(state stream json number)

flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I . -I "$modules" -DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=0
       -DJUCE_USE_CURL=0 -DJUCE_WEB_BROWSER=0 -DJUCE_DISABLE_ASSERTIONS=1 -DNDEBUG=1 -w)

mkdir -p "$out"
failed=()
# JUCE's core, once, and again whenever the patched copy is made anew (its stamp changes).
stamp="$modules/../patches.stamp"
if [ ! -f "$out/juce_core.o" ] || { [ -f "$stamp" ] && [ "$stamp" -nt "$out/juce_core.o" ]; }; then
    clang++ "${flags[@]/-fsanitize=fuzzer,address,undefined/-fsanitize=fuzzer-no-link,address,undefined}" \
        -c "$modules/juce_core/juce_core.cpp" -o "$out/juce_core.o"
fi

for reader in "${readers[@]}"; do
    case "$reader" in
        state)  define=QUORVEL_FUZZ_STATE ;;
        stream) define=QUORVEL_FUZZ_STREAM ;;
        json)   define=QUORVEL_FUZZ_JSON ;;
        number) define=QUORVEL_FUZZ_NUMBER ;;
        *) echo "usage: $0 [state|stream|json|number]... [-- libFuzzer options]" >&2; exit 2 ;;
    esac

    dir="$out/$reader"
    mkdir -p "$dir/corpus"
    clang++ "${flags[@]}" -D$define tools/fuzz/ReaderFuzz.cpp engine/StateXml.cpp engine/JsonText.cpp clap/ClapStateStream.cpp "$out/juce_core.o" \
        -lz -lpthread -ldl -o "$dir/fuzz"

    # Seeds: the plug-in's own files.
    case "$reader" in
        state)
            printf '\001<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS lastCalibratedDeviceName="Zoom U-22"><PARAM id="bufferedBypass" value="0.0"/><PARAM id="rate" value="0.975"/><PARAM id="depth" value="0.5"/></PARAMETERS>' > "$dir/corpus/seed-own"
            printf '\001<PARAMETERS>x<A a="yyyy" b="1"><B/></A>&#x41;<!-- c --><![CDATA[z]]></PARAMETERS>' > "$dir/corpus/seed-mixed" ;;
        stream)
            # The header (flags, blanks, private data, read size; see ReaderFuzz.cpp), then the
            # text: a VST3 build's block read 5 bytes at a time, and one near the longest taken.
            printf '\001\000\000\000\000\005\000<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS lastCalibratedDeviceName="Zoom U-22"><PARAM id="rate" value="0.975"/></PARAMETERS>' > "$dir/corpus/seed-vst3"
            printf '\001\000\020\000\020\000\000<PARAMETERS><PARAM id="depth" value="0.5"/></PARAMETERS>' > "$dir/corpus/seed-long" ;;
        json)
            printf '{\r\n  "source": 1,\r\n  "level": 15.0,\r\n  "device": "Zoom U-22 \\a"\r\n}' > "$dir/corpus/seed-calibration"
            printf '{"chorusquorvel": {"version": "1.0.10", "url": "https://x/"}, "other": {"version": 2}}' > "$dir/corpus/seed-versions" ;;
        number)
            printf '0.975' > "$dir/corpus/seed-value"
            printf '1e4294967297' > "$dir/corpus/seed-exponent" ;;
    esac

    # The whole log goes to fuzz.log and its summary lines to the terminal. libFuzzer stops at
    # its first finding and exits non-zero; that status, not the filter's, decides.
    status=0
    (cd "$dir" && UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ASAN_OPTIONS="detect_leaks=1" \
        ./fuzz -max_total_time="$seconds" -max_len=20000 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$@" corpus \
        > fuzz.log 2>&1) || status=$?
    grep -E "^(#[0-9]+ +DONE|==[0-9]+==|SUMMARY|stat::number_of_executed_units|stat::peak_rss)" "$dir/fuzz.log" || true

    if [ "$status" -ne 0 ]; then
        # libFuzzer names the input it saved: "Test unit written to ./crash-<sha1>" (or leak-,
        # timeout-, oom-), relative to the reader's folder.
        artifacts=$(sed -n 's|^.*Test unit written to ||p' "$dir/fuzz.log")
        echo "$reader: libFuzzer stopped with status $status; see $dir/fuzz.log" >&2
        for artifact in $artifacts; do
            case "$artifact" in
                /*) ;;
                *) artifact="$dir/${artifact#./}" ;;
            esac
            echo "$reader: finding saved as $artifact" >&2
        done
        [ -n "$artifacts" ] || echo "$reader: no input was saved" >&2
        failed+=("$reader")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "findings in: ${failed[*]}" >&2
    exit 1
fi
