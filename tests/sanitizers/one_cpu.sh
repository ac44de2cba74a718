#!/usr/bin/env bash
# Runs a test program of the ThreadSanitizer build on one processor of those
# allowed, chosen by its process id so that parallel tests spread out.
#
# Why: the Whisper runtime sizes its OpenMP team by the processors it may run
# on. libgomp is not built with TSan and its barriers are invisible to it;
# with one processor the runtime makes no OpenMP threads at all, so nothing
# of libgomp's is left to misreport, and TSan-slowed test programs do not
# each spin a full team on a shared machine. TSan judges races by the order
# of synchronisation, not by simultaneity, so one processor finds them too.
set -euo pipefail
cpus=()
list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
IFS=, read -ra ranges <<<"$list"
for r in "${ranges[@]}"; do
    if [[ $r == *-* ]]; then
        for ((c = ${r%-*}; c <= ${r#*-}; c++)); do cpus+=("$c"); done
    else
        cpus+=("$r")
    fi
done
exec taskset -c "${cpus[$(($$ % ${#cpus[@]}))]}" "$@"
