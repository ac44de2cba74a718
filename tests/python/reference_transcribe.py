#!/usr/bin/env python3
"""Transcribes a corpus with the reference decoder (faster-whisper on CTranslate2).

    reference_transcribe.py --model CT2_DIR --corpus corpus.json --out refs.json
        [--compute-type int8|float32] [--beam-size 5] [--vad on|off] [--language CODE]
        [--threads 2] [--cache DIR] [--only ID,ID] [--perturb-features SEED]

The options are the ones the app passes to its own runtime (beam 5, the voice
filter with threshold 0.5, 600 ms minimum silence and 200 ms padding, one
temperature, no conditioning on earlier text). Audio goes in as the same
float32 samples our side reads from the 16-bit WAV (s16 / 32768), so both
decoders see the very same input.

--perturb-features moves every log-mel feature by at most one unit in the
last place (a seeded random choice of -1, 0 or +1 ulp) before the model sees
it: the smallest change of input there is. How often the reference then
still gives its own segments is the measure of how exactly any other
decoder can be expected to agree with it (int8 decoding is far more
sensitive to such a change than float32).

Results are cached in --cache by a hash of the model files, the audio and the
options: the reference is a fixed function of those, and running it again
would only cost time.
"""
import argparse
import hashlib
import json
import os
import sys
import wave

import numpy as np


def file_digest(path, cache={}):
    if path not in cache:
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        cache[path] = h.hexdigest()
    return cache[path]


def model_digest(folder):
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            h.update(name.encode() + b"\0" + file_digest(path).encode())
    return h.hexdigest()


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != 16000:
            sys.exit(f"{path}: expected 16 kHz mono 16-bit PCM")
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return pcm.astype(np.float32) / 32768.0


def perturb_features(seed):
    import faster_whisper.transcribe as transcribe_module

    rng = np.random.default_rng(seed)
    extract = transcribe_module.FeatureExtractor.__call__

    def perturbed(self, *args, **kwargs):
        features = extract(self, *args, **kwargs)
        ulps = rng.choice(np.array([-1.0, 0.0, 1.0], dtype=np.float32), features.shape)
        return (features * (1.0 + ulps * np.float32(2.0**-23))).astype(np.float32)

    transcribe_module.FeatureExtractor.__call__ = perturbed


def app_options(beam_size=5, language="", vad=True):
    """A dictation's options, as the app passes them to its own runtime."""
    return {
        "beam_size": beam_size,
        "language": language or None,
        "task": "transcribe",
        "vad_filter": vad,
        "vad_parameters": {"threshold": 0.5, "min_silence_duration_ms": 600, "speech_pad_ms": 200},
        "temperature": [0.0],
        "compression_ratio_threshold": 2.4,
        "log_prob_threshold": -1.0,
        "no_speech_threshold": 0.6,
        "condition_on_previous_text": False,
        "initial_prompt": None,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--compute-type", default="int8", choices=["int8", "float32"])
    parser.add_argument("--beam-size", type=int, default=5)
    parser.add_argument("--vad", default="on", choices=["on", "off"])
    parser.add_argument("--language", default="")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--cache", default="")
    parser.add_argument("--only", default="")
    parser.add_argument("--perturb-features", type=int, default=None, metavar="SEED")
    args = parser.parse_args()
    if args.perturb_features is not None:
        perturb_features(args.perturb_features)

    cases = json.load(open(args.corpus, encoding="utf-8"))["cases"]
    if args.only:
        wanted = set(args.only.split(","))
        cases = [c for c in cases if c["id"] in wanted]
    options = app_options(args.beam_size, args.language, args.vad == "on")
    key_base = json.dumps([model_digest(args.model), args.compute_type, options, args.perturb_features],
                          sort_keys=True)

    model = None
    results = {}
    for case in cases:
        key = hashlib.sha256((key_base + file_digest(case["wav"])).encode()).hexdigest()
        cached = os.path.join(args.cache, key + ".json") if args.cache else ""
        if cached and os.path.exists(cached):
            results[case["id"]] = json.load(open(cached, encoding="utf-8"))
            continue
        if model is None:
            from faster_whisper import WhisperModel
            model = WhisperModel(args.model, device="cpu", compute_type=args.compute_type,
                                 cpu_threads=args.threads, num_workers=1)
        segments, info = model.transcribe(read_wav(case["wav"]), **options)
        result = {
            "language": info.language,
            "language_probability": info.language_probability,
            "duration": info.duration,
            "duration_after_vad": info.duration_after_vad,
            "segments": [{"id": s.id, "seek": s.seek, "start": s.start, "end": s.end, "text": s.text,
                          "tokens": list(s.tokens), "avg_logprob": s.avg_logprob,
                          "compression_ratio": s.compression_ratio, "no_speech_prob": s.no_speech_prob}
                         for s in segments],
        }
        results[case["id"]] = result
        if cached:
            os.makedirs(args.cache, exist_ok=True)
            with open(cached + ".partial", "w", encoding="utf-8") as f:
                json.dump(result, f, ensure_ascii=False)
            os.replace(cached + ".partial", cached)

    import ctranslate2
    import faster_whisper
    out = {"faster_whisper": faster_whisper.__version__, "ctranslate2": ctranslate2.__version__,
           "compute_type": args.compute_type, "options": options, "perturb_features": args.perturb_features,
           "results": results}
    with open(args.out + ".partial", "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1, ensure_ascii=False)
    os.replace(args.out + ".partial", args.out)


if __name__ == "__main__":
    main()
