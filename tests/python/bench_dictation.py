#!/usr/bin/env python3
"""scripts/bench dictation: key release to text for a 10 s dictation on real base int8.

    bench_dictation.py --bin BUILD/bin --data DIR [--model base] [--runs 20] [--cpus 0,1] [--busy N]

Our figure comes from the app's engine (tellwise-dictation-bench, the model
named as a user names it, openai/whisper-<model>, found in the prepared Hub
cache); the reference's is faster-whisper transcribing the same audio with
the same options and compute type, from the call to the last segment. Both
run pinned to the same cores. Prints `dictation_p50_ms:`, `dictation_p95_ms:`
and `reference_p50_ms:`, `reference_p95_ms:`. With --busy N, a busy loop holds
each of the last N of those cores throughout, as another program on the
desktop would.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

REFERENCE = r"""
import sys, time, wave, numpy as np
from faster_whisper import WhisperModel
model_dir, wav, runs, threads = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with wave.open(wav, "rb") as w:
    audio = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
model = WhisperModel(model_dir, device="cpu", compute_type="int8", cpu_threads=threads, num_workers=1)
sys.path.insert(0, sys.argv[5])
from reference_transcribe import app_options
options = app_options()
def once():
    t = time.perf_counter()
    segments, _ = model.transcribe(audio, **options)
    text = "".join(s.text for s in segments)
    return (time.perf_counter() - t) * 1000.0, text
once()
for _ in range(runs):
    ms, text = once()
    print(f"run_ms: {ms:.1f}")
print("text:" + text)
"""


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, max(0, math.ceil(p * len(values)) - 1))]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--model", default="base")
    p.add_argument("--runs", type=int, default=20)
    p.add_argument("--cpus", default="0,1")
    p.add_argument("--busy", type=int, default=0)
    a = p.parse_args()

    subprocess.run([sys.executable, os.path.join(HERE, "prepare_real_speech.py"), a.data, "--models", a.model,
                    "--no-references"], check=True, stdout=sys.stderr)
    ready = json.load(open(os.path.join(a.data, "ready.json")))
    model = ready["models"][a.model]
    sys.path.insert(0, HERE)
    from bench_vs_reference import speech_files
    bench_dir = os.path.join(a.data, "bench")
    os.makedirs(bench_dir, exist_ok=True)
    wav = speech_files(ready["corpus"], bench_dir)[10]
    pin = ["taskset", "-c", a.cpus]
    cpus = a.cpus.split(",")
    threads = len(cpus)
    busy = [subprocess.Popen(["taskset", "-c", cpu, sys.executable, "-c", "while True: pass"])
            for cpu in cpus[len(cpus) - min(a.busy, len(cpus)):]]
    try:
        measure(a, model, wav, pin, threads)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()


def measure(a, model, wav, pin, threads):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, APPDATA=os.path.join(home, "appdata"),
                   XDG_DATA_HOME=os.path.join(home, "data"), HF_HOME=os.path.join(a.data, "hf"))
        ours = subprocess.run(pin + [os.path.join(a.bin, "tellwise-dictation-bench"), "--model", model["repo"],
                                     "--audio", wav, "--runs", str(a.runs)],
                              check=True, stdout=subprocess.PIPE, text=True, env=env).stdout
    print(ours.strip(), flush=True)
    ref = subprocess.run(pin + [sys.executable, "-c", REFERENCE, model["ct2"], wav, str(a.runs), str(threads), HERE],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    runs = [float(line.split(":")[1]) for line in ref.splitlines() if line.startswith("run_ms:")]
    print(f"reference_p50_ms: {percentile(runs, 0.50):.1f}")
    print(f"reference_p95_ms: {percentile(runs, 0.95):.1f}")
    print("reference_text: " + next((l[5:] for l in ref.splitlines() if l.startswith("text:")), ""))


if __name__ == "__main__":
    main()
