#!/usr/bin/env python3
"""Writes a transformers-format Whisper checkpoint as a CTranslate2 model folder.

    transformers_to_ctranslate2.py (--repo ID | --checkpoint DIR) --out DIR
        [--audio FILE NPY]...

With --repo the checkpoint is fetched with huggingface_hub (into HF_HOME).
The weights go into ctranslate2.specs.WhisperSpec straight from the
safetensors arrays, with the mapping of CTranslate2's own transformers
converter (which needs torch): q/k/v fused, zeros for the key projection's
absent bias, the output projection tied to the embeddings, the tokenizer's
tokens in id order followed by timestamps up to vocab_size, and the
suppress/begin-suppress/language/alignment settings of generation_config.json.
The stored precision is kept, so both folders hold the same numbers.

--audio decodes FILE with faster-whisper's reader (16 kHz mono float32) into
NPY. The last line printed is "checkpoint: <folder>".
"""
import argparse
import itertools
import json
import os
import shutil

import numpy as np
from ctranslate2.specs import whisper_spec
from safetensors.numpy import load_file


def load_tensors(folder):
    index = os.path.join(folder, "model.safetensors.index.json")
    if not os.path.exists(index):
        return load_file(os.path.join(folder, "model.safetensors"))
    tensors = {}
    with open(index, encoding="utf-8") as f:
        for shard in sorted(set(json.load(f)["weight_map"].values())):
            tensors.update(load_file(os.path.join(folder, shard)))
    return tensors


def read_json(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def vocabulary(folder, vocab_size):
    """tokenizer.get_vocab() in id order, then the timestamps the converter adds."""
    ids = {}
    tok = read_json(folder, "tokenizer.json")
    if tok is not None:
        ids.update(tok["model"]["vocab"])
        ids.update({t["content"]: t["id"] for t in tok.get("added_tokens", [])})
    else:
        ids.update(read_json(folder, "vocab.json"))
        ids.update(read_json(folder, "added_tokens.json") or {})
    tokens = [t for t, _ in sorted(ids.items(), key=lambda item: item[1])][:vocab_size]
    tokens.extend("<|%.2f|>" % (i * 0.02) for i in range(vocab_size - len(tokens)))
    return tokens


def convert(folder, out):
    config = read_json(folder, "config.json")
    gen = read_json(folder, "generation_config.json")
    t = load_tensors(folder)
    prefix = "model." if "model.encoder.conv1.weight" in t else ""

    def get(name):
        return t[prefix + name]

    def linear(spec, name, bias=True):
        spec.weight = get(name + ".weight")
        if bias:
            spec.bias = get(name + ".bias")

    def norm(spec, name):
        spec.gamma = get(name + ".weight")
        spec.beta = get(name + ".bias")

    def fuse(spec, names):
        spec.weight = np.concatenate([get(n + ".weight") for n in names])
        dtype = get(names[-1] + ".bias").dtype
        spec.bias = np.concatenate(
            [get(n + ".bias") if prefix + n + ".bias" in t else np.zeros([get(n + ".weight").shape[0]], dtype=dtype)
             for n in names])

    def attention(spec, name, self_attention):
        parts = [name + ".q_proj", name + ".k_proj", name + ".v_proj"]
        if self_attention:
            fuse(spec.linear[0], parts)
        else:
            fuse(spec.linear[0], parts[:1])
            fuse(spec.linear[1], parts[1:])
        linear(spec.linear[-1], name + ".out_proj")

    spec = whisper_spec.WhisperSpec(config["encoder_layers"], config["encoder_attention_heads"],
                                    config["decoder_layers"], config["decoder_attention_heads"])
    enc, dec = spec.encoder, spec.decoder
    linear(enc.conv1, "encoder.conv1")
    linear(enc.conv2, "encoder.conv2")
    enc.position_encodings.encodings = get("encoder.embed_positions.weight")
    norm(enc.layer_norm, "encoder.layer_norm")
    for i, layer in enumerate(enc.layer):
        h = "encoder.layers.%d." % i
        attention(layer.self_attention, h + "self_attn", True)
        norm(layer.self_attention.layer_norm, h + "self_attn_layer_norm")
        linear(layer.ffn.linear_0, h + "fc1")
        linear(layer.ffn.linear_1, h + "fc2")
        norm(layer.ffn.layer_norm, h + "final_layer_norm")
    dec.embeddings.weight = get("decoder.embed_tokens.weight")
    dec.position_encodings.encodings = get("decoder.embed_positions.weight")
    norm(dec.layer_norm, "decoder.layer_norm")
    for i, layer in enumerate(dec.layer):
        h = "decoder.layers.%d." % i
        attention(layer.self_attention, h + "self_attn", True)
        norm(layer.self_attention.layer_norm, h + "self_attn_layer_norm")
        attention(layer.attention, h + "encoder_attn", False)
        norm(layer.attention.layer_norm, h + "encoder_attn_layer_norm")
        linear(layer.ffn.linear_0, h + "fc1")
        linear(layer.ffn.linear_1, h + "fc2")
        norm(layer.ffn.layer_norm, h + "final_layer_norm")
    # transformers ties proj_out to the embeddings unless told otherwise.
    if config.get("tie_word_embeddings", True) or "proj_out.weight" not in t:
        dec.projection.weight = dec.embeddings.weight
    else:
        dec.projection.weight = t["proj_out.weight"]

    settings = gen if gen is not None else config
    spec.config.suppress_ids = settings.get("suppress_tokens")
    spec.config.suppress_ids_begin = settings.get("begin_suppress_tokens")
    if gen is not None and "alignment_heads" in gen:
        spec.config.alignment_heads = gen["alignment_heads"]
    if gen is not None and "lang_to_id" in gen:
        spec.config.lang_ids = sorted(gen["lang_to_id"].values())
    if spec.config.alignment_heads is None:
        layers, heads = config["decoder_layers"], config["decoder_attention_heads"]
        spec.config.alignment_heads = list(itertools.product(range(layers // 2, layers), range(heads)))
    spec.register_vocabulary(vocabulary(folder, config["vocab_size"]))

    spec.validate()
    spec.optimize(quantization=None)
    os.makedirs(out, exist_ok=True)
    spec.save(out)
    for name in ("preprocessor_config.json", "tokenizer.json"):
        if os.path.exists(os.path.join(folder, name)):
            shutil.copy(os.path.join(folder, name), os.path.join(out, name))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    src = p.add_mutually_exclusive_group(required=True)
    src.add_argument("--repo")
    src.add_argument("--checkpoint")
    p.add_argument("--out", required=True)
    p.add_argument("--audio", nargs=2, action="append", default=[], metavar=("FILE", "NPY"))
    args = p.parse_args()
    folder = args.checkpoint
    if args.repo:
        from huggingface_hub import snapshot_download
        folder = snapshot_download(args.repo)
    convert(folder, args.out)
    if args.audio:
        from faster_whisper import decode_audio
        for path, npy in args.audio:
            np.save(npy, decode_audio(path, sampling_rate=16000).astype(np.float32))
    print("checkpoint: %s" % folder)


if __name__ == "__main__":
    main()
