#!/usr/bin/env python3
"""scripts/bench vs-reference: our runtime beside CTranslate2 on real weights.

    bench_vs_reference.py --bin BUILD/bin --data DIR [--model base] [--rounds 3]
        [--threads 2] [--cpus 0,1] [--compute-types int8,float32] [--ours-format transformers|ct2]

Both sides run on the same openai/whisper-<model> weights (ours reads the
Hub's transformers folder, the reference the CTranslate2 copy of it) and on
the same speech from the corpus, pinned to the same two cores with taskset,
in alternating rounds: ours, reference, ours, reference... so that both see
the machine in the same mood. Every figure is the best over the rounds.
Prints the raw figures and one `<figure>_<compute>_ratio: ours / reference`
line each (below 1: we are faster or smaller).
"""
import argparse
import json
import os
import subprocess
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
FIGURES = [("encoder", "encoder_30s_ms"), ("decoder_beam1", "decoder_beam1_ms_per_token"),
           ("decoder_beam5", "decoder_beam5_ms_per_token"), ("transcribe_10s", "transcribe_10s_ms"),
           ("transcribe_60s", "transcribe_60s_ms"), ("peak_rss", "peak_rss_mb")]


def read_pcm(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def write_pcm(path, pcm):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(pcm.astype("<i2").tobytes())


def speech_files(corpus, out):
    """10 s and 60 s of speech made of corpus cases joined end to end."""
    cases = {c["id"]: c["wav"] for c in json.load(open(corpus))["cases"]}
    joined = np.concatenate([read_pcm(cases[i]) for i in ("c13", "c17", "c18", "c28") if i in cases])
    files = {}
    for seconds in (10, 60):
        path = os.path.join(out, f"speech{seconds}.wav")
        write_pcm(path, joined[: seconds * 16000])
        files[seconds] = path
    return files


def figures(argv):
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.partition(":")
        try:
            values[key.strip()] = float(value)
        except ValueError:
            pass
    return values


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--model", default="base")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--cpus", default="0,1")
    p.add_argument("--compute-types", default="int8,float32")
    p.add_argument("--ours-format", default="transformers", choices=["transformers", "ct2"])
    a = p.parse_args()

    subprocess.run([sys.executable, os.path.join(HERE, "prepare_real_speech.py"), a.data, "--models", a.model,
                    "--no-references"], check=True, stdout=sys.stderr)
    ready = json.load(open(os.path.join(a.data, "ready.json")))
    model = ready["models"][a.model]
    bench_dir = os.path.join(a.data, "bench")
    os.makedirs(bench_dir, exist_ok=True)
    audio = speech_files(ready["corpus"], bench_dir)
    common = ["--audio10", audio[10], "--audio60", audio[60], "--threads", str(a.threads)]
    pin = ["taskset", "-c", a.cpus]
    ours_model = model["folder"] if a.ours_format == "transformers" else model["ct2"]
    print(f"model: {model['repo']}\nthreads: {a.threads}\ncpus: {a.cpus}\nrounds: {a.rounds}", flush=True)

    for compute in a.compute_types.split(","):
        ours, ref = {}, {}
        for _ in range(a.rounds):
            for side, argv in ((ours, pin + [os.path.join(a.bin, "tellwise-vs-reference-bench"), "--model", ours_model,
                                             "--compute-type", compute] + common),
                               (ref, pin + [sys.executable, os.path.join(HERE, "reference_bench.py"), "--model",
                                            model["ct2"], "--compute-type", compute] + common)):
                for key, value in figures(argv).items():
                    side[key] = min(side.get(key, float("inf")), value)
        for name, key in FIGURES:
            print(f"ours_{compute}_{key}: {ours[key]:.2f}")
            print(f"reference_{compute}_{key}: {ref[key]:.2f}")
        for name, key in FIGURES:
            ratio = ours[key] / ref[key] if ref[key] > 0 else float("nan")
            print(f"{name}_{compute}_ratio: {ratio:.3f}", flush=True)


if __name__ == "__main__":
    main()
