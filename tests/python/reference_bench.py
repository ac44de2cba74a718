#!/usr/bin/env python3
"""The reference decoder's half of `scripts/bench vs-reference`.

    reference_bench.py --model CT2_DIR --audio10 WAV --audio60 WAV
        [--compute-type int8|float32] [--threads 2] [--repeat 5] [--steps 20]

Measures what tellwise-vs-reference-bench measures, the same way, with
CTranslate2 (through its Python binding, which calls straight into its C++
code) and faster-whisper: the encoder on the first 30 s window, one decoder
step at beam 1 and 5 (difference of a steps+4 and a 4 token search over the
same encoder output, end of text suppressed), whole transcriptions with the
app's options, and the process's peak resident size. Prints `key: value`.
"""
import argparse
import resource
import time
import wave

import numpy as np


def read_wav(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0


def best_of(n, f):
    best = float("inf")
    for _ in range(n):
        t = time.perf_counter()
        f()
        best = min(best, (time.perf_counter() - t) * 1000.0)
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--model", required=True)
    p.add_argument("--audio10", required=True)
    p.add_argument("--audio60", required=True)
    p.add_argument("--compute-type", default="int8")
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--steps", type=int, default=20)
    a = p.parse_args()

    import ctranslate2
    from faster_whisper import WhisperModel

    from reference_transcribe import app_options

    speech10, speech60 = read_wav(a.audio10), read_wav(a.audio60)
    model = WhisperModel(a.model, device="cpu", compute_type=a.compute_type, cpu_threads=a.threads, num_workers=1)
    ct2 = model.model
    window = speech60[: 30 * 16000]
    features = model.feature_extractor(window)[:, :3000]
    features = np.pad(features, ((0, 0), (0, 3000 - features.shape[1]))).astype(np.float32)
    batch = ctranslate2.StorageView.from_array(np.ascontiguousarray(features[None]))
    ct2.encode(batch, to_cpu=True)
    encoder_ms = best_of(a.repeat, lambda: ct2.encode(batch, to_cpu=True))

    encoded = ct2.encode(batch, to_cpu=True)
    tokenizer = model.hf_tokenizer
    sot = tokenizer.token_to_id("<|startoftranscript|>")
    eot = tokenizer.token_to_id("<|endoftext|>")
    en = tokenizer.token_to_id("<|en|>")
    transcribe = tokenizer.token_to_id("<|transcribe|>")
    prompt = [[sot, en, transcribe]]
    suppress = [-1, eot]  # -1: the model's own suppression list, as on our side

    def search(beam, n):
        ct2.generate(encoded, prompt, beam_size=beam, max_length=n, suppress_tokens=suppress,
                     suppress_blank=True, max_initial_timestamp_index=50, return_scores=True)

    short_ms, long_ms = [float("inf")] * 2, [float("inf")] * 2
    beams = (1, 5)
    for b in beams:
        search(b, a.steps + 4)
    for _ in range(max(a.repeat, 10)):
        for k, b in enumerate(beams):
            short_ms[k] = min(short_ms[k], best_of(1, lambda: search(b, 4)))
            long_ms[k] = min(long_ms[k], best_of(1, lambda: search(b, a.steps + 4)))

    options = app_options()

    def whole(audio):
        segments, _ = model.transcribe(audio, **options)
        return sum(len(s.text.encode()) for s in segments)

    chars10 = whole(speech10)
    whole10 = best_of(max(1, a.repeat // 2), lambda: whole(speech10))
    whole60 = best_of(max(1, a.repeat // 3), lambda: whole(speech60))

    print(f"compute_type: {a.compute_type}\nthreads: {a.threads}")
    print(f"encoder_30s_ms: {encoder_ms:.2f}")
    print(f"decoder_beam1_ms_per_token: {max(0.0, long_ms[0] - short_ms[0]) / a.steps:.2f}")
    print(f"decoder_beam5_ms_per_token: {max(0.0, long_ms[1] - short_ms[1]) / a.steps:.2f}")
    print(f"transcribe_10s_ms: {whole10:.2f}")
    print(f"transcribe_60s_ms: {whole60:.2f}")
    print(f"transcribe_10s_text_chars: {chars10}")
    print(f"peak_rss_mb: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0:.2f}")


if __name__ == "__main__":
    main()
