#!/usr/bin/env python3
"""Writes a transformers-format Whisper folder in the CTranslate2 format.

    whisper_to_ctranslate2.py SRC_DIR DST_DIR

The reference decoder (faster-whisper on CTranslate2) reads only its own
format, and CTranslate2's converter needs torch and transformers. This fills
`ctranslate2.specs.WhisperSpec` straight from the safetensors arrays with the
same mapping as that converter (fused query/key/value, the key projection's
missing bias as zeros, timestamp tokens after the tokenizer's own), keeping
the stored precision, so the two formats hold the same numbers.
"""
import itertools
import json
import os
import shutil
import sys

import numpy as np
from ctranslate2.converters import utils
from ctranslate2.specs import common_spec, whisper_spec
from safetensors.numpy import load_file
from tokenizers import Tokenizer


def load_tensors(src):
    index = os.path.join(src, "model.safetensors.index.json")
    if os.path.exists(index):
        tensors = {}
        for shard in sorted(set(json.load(open(index))["weight_map"].values())):
            tensors.update(load_file(os.path.join(src, shard)))
        return tensors
    return load_file(os.path.join(src, "model.safetensors"))


class Weights:
    def __init__(self, tensors):
        self.tensors = tensors
        self.used = set()

    def get(self, name):
        self.used.add(name)
        return self.tensors[name]

    def optional(self, name):
        return self.get(name) if name in self.tensors else None


def set_linear(spec, w, prefix):
    spec.weight = w.get(prefix + ".weight")
    bias = w.optional(prefix + ".bias")
    if bias is not None:
        spec.bias = bias


def set_layer_norm(spec, w, prefix):
    spec.gamma = w.get(prefix + ".weight")
    spec.beta = w.get(prefix + ".bias")


def set_attention(spec, w, prefix, self_attention):
    split = [common_spec.LinearSpec() for _ in range(3)]
    for layer, name in zip(split, ("q_proj", "k_proj", "v_proj")):
        set_linear(layer, w, f"{prefix}.{name}")
    if self_attention:
        utils.fuse_linear(spec.linear[0], split)
    else:
        utils.fuse_linear(spec.linear[0], split[:1])
        utils.fuse_linear(spec.linear[1], split[1:])
    set_linear(spec.linear[-1], w, prefix + ".out_proj")


def set_layers(spec, w, prefix, decoder):
    spec.position_encodings.encodings = w.get(prefix + ".embed_positions.weight")
    set_layer_norm(spec.layer_norm, w, prefix + ".layer_norm")
    for i, layer in enumerate(spec.layer):
        p = f"{prefix}.layers.{i}"
        set_attention(layer.self_attention, w, p + ".self_attn", True)
        set_layer_norm(layer.self_attention.layer_norm, w, p + ".self_attn_layer_norm")
        if decoder:
            set_attention(layer.attention, w, p + ".encoder_attn", False)
            set_layer_norm(layer.attention.layer_norm, w, p + ".encoder_attn_layer_norm")
        set_linear(layer.ffn.linear_0, w, p + ".fc1")
        set_linear(layer.ffn.linear_1, w, p + ".fc2")
        set_layer_norm(layer.ffn.layer_norm, w, p + ".final_layer_norm")


def convert(src, dst):
    config = json.load(open(os.path.join(src, "config.json")))
    generation = json.load(open(os.path.join(src, "generation_config.json")))
    w = Weights(load_tensors(src))
    spec = whisper_spec.WhisperSpec(config["encoder_layers"], config["encoder_attention_heads"],
                                    config["decoder_layers"], config["decoder_attention_heads"])
    for name in ("conv1", "conv2"):
        set_linear(getattr(spec.encoder, name), w, f"model.encoder.{name}")
    set_layers(spec.encoder, w, "model.encoder", decoder=False)
    spec.decoder.embeddings.weight = w.get("model.decoder.embed_tokens.weight")
    set_layers(spec.decoder, w, "model.decoder", decoder=True)
    # The output projection is tied to the token embedding unless stored.
    proj = w.optional("proj_out.weight")
    spec.decoder.projection.weight = proj if proj is not None else spec.decoder.embeddings.weight
    unused = sorted(set(w.tensors) - w.used)
    if unused:
        sys.exit(f"{src}: tensors the converter does not know: {unused[:5]}")

    tokenizer = Tokenizer.from_file(os.path.join(src, "tokenizer.json"))
    tokens = [tokenizer.id_to_token(i) for i in range(tokenizer.get_vocab_size(with_added_tokens=True))]
    tokens = tokens[: config["vocab_size"]]
    tokens.extend("<|%.2f|>" % (i * 0.02) for i in range(config["vocab_size"] - len(tokens)))
    spec.register_vocabulary(tokens)

    spec.config.suppress_ids = generation["suppress_tokens"]
    spec.config.suppress_ids_begin = generation["begin_suppress_tokens"]
    heads = generation.get("alignment_heads")
    if heads is None:
        layers, count = config["decoder_layers"], config["decoder_attention_heads"]
        heads = list(itertools.product(range(layers // 2, layers), range(count)))
    spec.config.alignment_heads = heads
    spec.config.lang_ids = sorted(generation.get("lang_to_id", {}).values())

    os.makedirs(dst, exist_ok=True)
    spec.validate()
    spec.optimize(quantization=None)
    spec.save(dst)
    for name in ("tokenizer.json", "preprocessor_config.json"):
        if os.path.exists(os.path.join(src, name)):
            shutil.copy(os.path.join(src, name), os.path.join(dst, name))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    convert(sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    main()
