#!/usr/bin/env python3
"""Lays out everything the real-speech tests and benchmarks compare against.

    prepare_real_speech.py OUT_DIR [--models tiny,base,small] [--threads 2]

In OUT_DIR (kept between runs, so only what changed is redone):
  hf/                 a Hub cache (HF_HOME) holding openai/whisper-<size>, downloaded
                      through huggingface_hub with the machine's HF_* settings
  ct2/<size>/         the same weights in the CTranslate2 format, for the reference
  corpus/             the speech corpus (make_corpus.py) with corpus.json
  refs/<size>-<compute>-vad<on|off>.json
                      faster-whisper's output for every case (reference_transcribe.py);
                      for int8 also ...-perturbed.json, its output on features moved by one ulp
  ready.json          where everything is, written last

"small" is slow: only a few cases of it get references (SMALL_CASES).
Exit status 77 means the Hub does not serve a model here (the tests skip).
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL_FILES = ["config.json", "generation_config.json", "model.safetensors", "model.safetensors.index.json",
               "model-*.safetensors", "tokenizer.json", "vocab.json", "merges.txt", "added_tokens.json",
               "preprocessor_config.json", "normalizer.json", "special_tokens_map.json", "tokenizer_config.json"]
SMALL_CASES = ["c02", "c13", "c17", "h01"]
COMPUTE_TYPES = ["float32", "int8"]
VAD = ["on", "off"]


def run(argv):
    print("prepare_real_speech: " + " ".join(argv[1:3]) + " ...", file=sys.stderr, flush=True)
    # Progress goes to standard error: the benchmark drivers print their
    # figures on standard output.
    subprocess.run(argv, check=True, stdout=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--models", default="tiny,base,small")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--no-references", action="store_true", help="models and corpus only")
    parser.add_argument("--small-cases", default=",".join(SMALL_CASES),
                        help="the cases that get references on small, or 'all'")
    parser.add_argument("--shared", default=os.path.join(HERE, "..", "..", "..", "shared"))
    args = parser.parse_args()
    out = os.path.abspath(args.out_dir)
    os.makedirs(out, exist_ok=True)
    os.environ["HF_HOME"] = os.path.join(out, "hf")

    from huggingface_hub import snapshot_download
    from huggingface_hub.errors import HfHubHTTPError, LocalEntryNotFoundError

    ready_path = os.path.join(out, "ready.json")
    ready = {"corpus": os.path.join(out, "corpus", "corpus.json"), "models": {}}
    if os.path.exists(ready_path):
        # Another call may have prepared other models: keep them.
        ready["models"] = json.load(open(ready_path)).get("models", {})
    run([sys.executable, os.path.join(HERE, "make_corpus.py"), os.path.join(out, "corpus"), "--shared", args.shared])
    for size in args.models.split(","):
        repo = f"openai/whisper-{size}"
        try:
            folder = snapshot_download(repo, allow_patterns=MODEL_FILES)
        except (HfHubHTTPError, LocalEntryNotFoundError) as error:
            print(f"prepare_real_speech: the Hub does not serve {repo} here: {error}", file=sys.stderr)
            sys.exit(77)
        ct2 = os.path.join(out, "ct2", size)
        stamp = os.path.join(ct2, ".source")
        if not (os.path.exists(stamp) and open(stamp).read() == folder):
            run([sys.executable, os.path.join(HERE, "transformers_to_ctranslate2.py"), "--checkpoint", folder,
                 "--out", ct2])
            with open(stamp, "w") as f:
                f.write(folder)
        refs = dict(ready["models"].get(size, {}).get("refs", {})) if args.no_references else {}
        for compute in ([] if args.no_references else COMPUTE_TYPES):
            for vad in VAD:
                if size == "small" and vad == "off":
                    continue
                ref = os.path.join(out, "refs", f"{size}-{compute}-vad{vad}.json")
                os.makedirs(os.path.dirname(ref), exist_ok=True)
                argv = [sys.executable, os.path.join(HERE, "reference_transcribe.py"), "--model", ct2,
                        "--corpus", ready["corpus"], "--out", ref, "--compute-type", compute, "--vad", vad,
                        "--threads", str(args.threads), "--cache", os.path.join(out, "refcache")]
                if size == "small" and args.small_cases != "all":
                    argv += ["--only", args.small_cases]
                run(argv)
                refs[f"{compute}-vad{vad}"] = ref
                if compute == "int8":
                    # The reference against itself, on input moved by one ulp.
                    perturbed = ref.replace(".json", "-perturbed.json")
                    run(argv[:argv.index("--out") + 1] + [perturbed] + argv[argv.index("--out") + 2:] +
                        ["--perturb-features", "1"])
                    refs[f"{compute}-vad{vad}-perturbed"] = perturbed
        ready["models"][size] = {"repo": repo, "folder": folder, "ct2": ct2, "refs": refs}

    with open(os.path.join(out, "ready.json.partial"), "w") as f:
        json.dump(ready, f, indent=1)
    os.replace(os.path.join(out, "ready.json.partial"), os.path.join(out, "ready.json"))
    print(f"prepare_real_speech: ready in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
