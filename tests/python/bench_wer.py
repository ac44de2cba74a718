#!/usr/bin/env python3
"""scripts/bench wer: word error rates against the spoken texts, ours beside the reference's.

    bench_wer.py --bin BUILD/bin --data DIR [--models tiny,base,small] [--compute-types float32,int8]
        [--threads 2]

For every model and compute type, the whole corpus is transcribed by our
runtime (tellwise-corpus-transcribe, a dictation's options) and by the
reference decoder (the prepared references, which use the same options),
and both are scored against the texts as spoken, normalised the same way:
lower case, punctuation and hyphens to spaces, runs of spaces collapsed.
Numbers are left as they are on both sides, so "twelve" against "12" counts
against both alike. Prints `wer_<model>_<compute>_ours: 0.0812`,
`..._reference:` and a Markdown table at the end.
"""
import argparse
import json
import os
import re
import subprocess
import sys

import jiwer

HERE = os.path.dirname(os.path.abspath(__file__))


def normalise(text):
    text = text.lower().replace("’", "'")
    text = re.sub(r"[^\w\s']|_", " ", text)
    text = re.sub(r"(?<!\w)'|'(?!\w)", " ", text)
    return " ".join(text.split())


def corpus_wer(truths, hypotheses):
    return jiwer.wer([normalise(t) for t in truths], [normalise(h) or "<empty>" for h in hypotheses])


def joined(result):
    return "".join(s["text"] for s in result["segments"])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--models", default="tiny,base,small")
    p.add_argument("--compute-types", default="float32,int8")
    p.add_argument("--threads", type=int, default=2)
    a = p.parse_args()

    subprocess.run([sys.executable, os.path.join(HERE, "prepare_real_speech.py"), a.data, "--models", a.models,
                    "--small-cases", "all", "--threads", str(a.threads)], check=True, stdout=sys.stderr)
    ready = json.load(open(os.path.join(a.data, "ready.json")))
    cases = json.load(open(ready["corpus"]))["cases"]
    rows = []
    for size in a.models.split(","):
        model = ready["models"][size]
        for compute in a.compute_types.split(","):
            refs = json.load(open(model["refs"][f"{compute}-vadon"]))["results"]
            ours_path = os.path.join(a.data, "ours", f"{size}-{compute}.json")
            os.makedirs(os.path.dirname(ours_path), exist_ok=True)
            subprocess.run([os.path.join(a.bin, "tellwise-corpus-transcribe"), "--model", model["folder"],
                            "--corpus", ready["corpus"], "--out", ours_path, "--compute-type", compute,
                            "--threads", str(a.threads)], check=True)
            ours = json.load(open(ours_path))["results"]
            ids = [c["id"] for c in cases if c["id"] in refs and c["id"] in ours]
            truths = [c["text"] for c in cases if c["id"] in ids]
            ours_wer = corpus_wer(truths, [joined(ours[i]) for i in ids])
            ref_wer = corpus_wer(truths, [joined(refs[i]) for i in ids])
            same = sum(1 for i in ids if normalise(joined(ours[i])) == normalise(joined(refs[i])))
            print(f"wer_{size}_{compute}_ours: {ours_wer:.4f}")
            print(f"wer_{size}_{compute}_reference: {ref_wer:.4f}")
            print(f"wer_{size}_{compute}_cases: {len(ids)}", flush=True)
            rows.append((size, compute, ours_wer, ref_wer, same, len(ids)))

    print("\n| model | compute | WER ours | WER reference | same normalised text |")
    print("|---|---|---|---|---|")
    for size, compute, ours_wer, ref_wer, same, n in rows:
        print(f"| openai/whisper-{size} | {compute} | {ours_wer:.2%} | {ref_wer:.2%} | {same} of {n} |")


if __name__ == "__main__":
    main()
