#!/usr/bin/env python3
"""Makes the real-speech corpus of the fidelity tests and benchmarks.

    make_corpus.py OUT_DIR [--utterances tests/corpus/utterances.tsv] [--shared ../shared]

Every line of the utterance list is spoken by a piper voice (from the Hub's
rhasspy/piper-voices, through huggingface_hub and so the machine's HF_*
settings) or by espeak-ng, resampled to 16 kHz mono with sox, given optional
white noise with a seed of its own, and written as 16-bit WAV between short
silences, the way a dictation is recorded. The two recordings of real human
speech in the shared folder join the corpus, resampled the same way.

OUT_DIR/corpus.json lists the cases: id, wav, text, seconds, voice, speed,
noise_db. Generated speech is data of the run: a case whose WAV exists and
whose recipe is unchanged is kept, so a second call costs nothing, but tests
always compare our output with the reference's output on the same file.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

SAMPLE_RATE = 16000
LEAD_IN_S = 0.4   # quiet before the first word, as after a key press
TAIL_S = 0.6
VOICE_FILES = {
    "en_US-ljspeech-medium": "en/en_US/ljspeech/medium/en_US-ljspeech-medium",
    "en_US-john-medium": "en/en_US/john/medium/en_US-john-medium",
    "en_GB-cori-high": "en/en_GB/cori/high/en_GB-cori-high",
}
SHARED_RECORDINGS = {
    # id: (file, text as spoken)
    "h01": ("jfk.flac", "And so my fellow Americans, ask not what your country can do for you, "
                        "ask what you can do for your country."),
    "h02": ("LJ050-0131.wav", "unless a system is established for the frequent formal review of "
                              "activities thereunder. in this regard"),
}


def read_utterances(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 5:
                sys.exit(f"{path}:{number}: expected 5 tab-separated fields, got {len(fields)}")
            case_id, voice, speed, noise, text = fields
            rows.append({"id": case_id, "voice": voice, "speed": float(speed),
                         "noise_db": None if noise == "none" else float(noise), "text": text})
    ids = [r["id"] for r in rows]
    if len(set(ids)) != len(ids):
        sys.exit(f"{path}: duplicate ids")
    return rows


def to_16k_mono(src, dst):
    subprocess.run(["sox", "-q", "-G", src, "-r", str(SAMPLE_RATE), "-c", "1", "-b", "32", "-e", "floating-point", dst],
                   check=True)


def read_float_wav(path):
    out = subprocess.run(["sox", "-q", "-G", path, "-t", "f32", "-r", str(SAMPLE_RATE), "-c", "1", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(out, dtype="<f4").copy()


def write_pcm16(path, samples):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    tmp = path + ".partial"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, path)


def piper_voice(name, cache):
    if name not in cache:
        from huggingface_hub import hf_hub_download
        from piper import PiperVoice
        stem = VOICE_FILES[name]
        model = hf_hub_download("rhasspy/piper-voices", stem + ".onnx")
        hf_hub_download("rhasspy/piper-voices", stem + ".onnx.json")
        cache[name] = PiperVoice.load(model)
    return cache[name]


def synthesise(row, work, voices):
    raw = os.path.join(work, row["id"] + ".raw.wav")
    kind, name = row["voice"].split(":", 1)
    if kind == "piper":
        from piper import SynthesisConfig
        voice = piper_voice(name, voices)
        with wave.open(raw, "wb") as w:
            voice.synthesize_wav(row["text"], w, SynthesisConfig(length_scale=row["speed"]))
    elif kind == "espeak":
        subprocess.run(["espeak-ng", "-v", name, "-s", str(int(row["speed"])), "-w", raw, row["text"]],
                       check=True)
    else:
        sys.exit(f"{row['id']}: unknown voice kind {kind}")
    speech = read_float_wav(raw)
    peak = float(np.max(np.abs(speech))) or 1.0
    speech = speech * (0.7 / peak)
    audio = np.concatenate([np.zeros(int(LEAD_IN_S * SAMPLE_RATE), np.float32), speech,
                            np.zeros(int(TAIL_S * SAMPLE_RATE), np.float32)])
    if row["noise_db"] is not None:
        rms = float(np.sqrt(np.mean(speech.astype(np.float64) ** 2)))
        seed = int(hashlib.sha256(row["id"].encode()).hexdigest()[:8], 16)
        noise = np.random.default_rng(seed).standard_normal(len(audio)).astype(np.float32)
        audio = audio + noise * (rms / (10 ** (row["noise_db"] / 20)))
    return audio


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--utterances", default=os.path.join(here, "..", "corpus", "utterances.tsv"))
    parser.add_argument("--shared", default=os.path.join(here, "..", "..", "..", "shared"))
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    recipe_version = hashlib.sha256(open(__file__, "rb").read()).hexdigest()[:12]

    cases = []
    voices = {}
    with tempfile.TemporaryDirectory() as work:
        for row in read_utterances(args.utterances):
            recipe = json.dumps([recipe_version, row], sort_keys=True)
            wav = os.path.join(args.out_dir, row["id"] + ".wav")
            stamp = wav + ".recipe"
            if not (os.path.exists(wav) and os.path.exists(stamp) and open(stamp).read() == recipe):
                write_pcm16(wav, synthesise(row, work, voices))
                with open(stamp, "w") as f:
                    f.write(recipe)
            cases.append(dict(row, wav=wav))
        audio_dir = os.path.join(args.shared, "audio")
        for case_id, (name, text) in SHARED_RECORDINGS.items():
            src = os.path.join(audio_dir, name)
            if not os.path.exists(src):
                print(f"make_corpus: {src} is missing; the corpus goes on without {case_id}", file=sys.stderr)
                continue
            wav = os.path.join(args.out_dir, case_id + ".wav")
            if not os.path.exists(wav):
                tmp = os.path.join(work, case_id + ".f32.wav")
                to_16k_mono(src, tmp)
                write_pcm16(wav, read_float_wav(tmp))
            cases.append({"id": case_id, "voice": "human:" + name, "speed": 1.0, "noise_db": None,
                          "text": text, "wav": wav})

    for case in cases:
        with wave.open(case["wav"], "rb") as w:
            case["seconds"] = round(w.getnframes() / w.getframerate(), 3)
    manifest = os.path.join(args.out_dir, "corpus.json")
    with open(manifest + ".partial", "w", encoding="utf-8") as f:
        json.dump({"sample_rate": SAMPLE_RATE, "cases": cases}, f, indent=1, ensure_ascii=False)
    os.replace(manifest + ".partial", manifest)
    total = sum(c["seconds"] for c in cases)
    print(f"make_corpus: {len(cases)} cases, {total:.1f} s of audio, "
          f"{min(c['seconds'] for c in cases):.1f}-{max(c['seconds'] for c in cases):.1f} s each, in {args.out_dir}",
          file=sys.stderr)


if __name__ == "__main__":
    main()
