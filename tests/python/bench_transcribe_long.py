#!/usr/bin/env python3
"""scripts/bench transcribe-2h: peak memory of tellwise-transcribe on two hours of speech.

    bench_transcribe_long.py --bin BUILD/bin --data DIR [--model openai/whisper-tiny] [--hours 2]
                             [--no-vad] [--threads N]

The audio is made here, never committed: the two shared human recordings
(../shared/audio) back to back, repeated with sox to the length asked, as a
16 kHz mono int16 WAV in DIR. The model comes from the Hub cache the machine
serves (HF_HOME is DIR/hf-home; the other HF_* variables pass through).
Prints `transcribe_2h_peak_rss_mb:` (the child's peak resident size, as
/usr/bin/time -v reports it), `transcribe_2h_wall_s:`, `transcribe_2h_audio_s:`
and `transcribe_2h_segments:`.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED_AUDIO = os.path.join(HERE, "..", "..", "..", "shared", "audio")


def make_audio(path, hours):
    if os.path.exists(path):
        return
    parts = [os.path.join(SHARED_AUDIO, n) for n in ("jfk.flac", "LJ050-0131.wav")]
    for p in parts:
        if not os.path.exists(p):
            sys.exit(f"fixture missing: {p}")
    one = path + ".one.wav"
    converted = []
    for i, p in enumerate(parts):
        converted.append(f"{path}.part{i}.wav")
        subprocess.run(["sox", p, "-r", "16000", "-c", "1", "-b", "16", converted[-1]], check=True)
    subprocess.run(["sox", *converted, one], check=True)
    for c in converted:
        os.remove(c)
    with wave.open(one, "rb") as w:
        seconds = w.getnframes() / w.getframerate()
    repeats = max(0, int(hours * 3600 / seconds + 0.999) - 1)
    subprocess.run(["sox", one, path + ".tmp.wav", "repeat", str(repeats)], check=True)
    os.replace(path + ".tmp.wav", path)
    os.remove(one)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--model", default="openai/whisper-tiny")
    ap.add_argument("--hours", type=float, default=2.0)
    ap.add_argument("--no-vad", action="store_true")
    ap.add_argument("--threads", type=int, default=0)
    a = ap.parse_args()
    os.makedirs(a.data, exist_ok=True)
    wav = os.path.join(a.data, f"speech_{a.hours:g}h.wav")
    make_audio(wav, a.hours)
    with wave.open(wav, "rb") as w:
        audio_s = w.getnframes() / w.getframerate()

    env = dict(os.environ, HF_HOME=os.path.join(a.data, "hf-home"))
    # Fetch the model first, so the measured run only transcribes.
    warm = os.path.join(a.data, "warm.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", warm, "trim", "0", "1"], check=True)
    subprocess.run([os.path.join(a.bin, "tellwise-transcribe"), "--model", a.model, "--quiet", warm], env=env,
                   check=True, stdout=subprocess.DEVNULL)

    argv = [os.path.join(a.bin, "tellwise-transcribe"), "--model", a.model, "--offline", "--quiet",
            "--format", "json", "--threads", str(a.threads)]
    if a.no_vad:
        argv.append("--no-vad")
    argv.append(wav)
    t = time.perf_counter()
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        child = subprocess.Popen(argv, env=env, stdout=out, stderr=err, text=True)
        # This child's own peak, not that of every child so far (the warm-up
        # run's download may peak higher).
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        wall = time.perf_counter() - t
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if child.returncode != 0:
        sys.exit(f"tellwise-transcribe failed ({child.returncode}): {stderr}")
    peak_kb = usage.ru_maxrss
    segments = stdout.count('"id":')
    print(f"transcribe_2h_peak_rss_mb: {peak_kb / 1024:.1f}")
    print(f"transcribe_2h_wall_s: {wall:.1f}")
    print(f"transcribe_2h_audio_s: {audio_s:.1f}")
    print(f"transcribe_2h_segments: {segments}")


if __name__ == "__main__":
    main()
