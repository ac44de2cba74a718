#pragma once
// Every weight of a Whisper model in the form the kernels use, built from a
// model.bin index with all shapes checked against each other.
#include <cstdint>
#include <string>
#include <vector>

#include "whisper/internal/linear.h"
#include "whisper/internal/model_file.h"

namespace tellwise::whisper {

enum class ComputeType { FLOAT32, INT8 };

struct ModelDims {
    int n_mels = 0;
    int d_model = 0;
    int encoder_heads = 0;
    int decoder_heads = 0;
    int encoder_layers = 0;
    int decoder_layers = 0;
    int encoder_ffn = 0;
    int decoder_ffn = 0;
    int n_audio_ctx = 0;  // encoder positions (1500)
    int n_text_ctx = 0;   // decoder positions (448)
    int n_vocab = 0;
};

struct LayerNormWeights {
    std::vector<float> gamma, beta;
};

struct EncoderLayerWeights {
    LayerNormWeights attn_ln;
    Linear qkv;       // [3d, d]
    Linear attn_out;  // [d, d]
    LayerNormWeights ffn_ln;
    Linear fc1, fc2;
};

struct DecoderLayerWeights {
    LayerNormWeights self_ln;
    Linear self_qkv;  // [3d, d]
    Linear self_out;
    LayerNormWeights cross_ln;
    Linear cross_q;   // [d, d]
    Linear cross_kv;  // [2d, d], applied to the encoder output
    Linear cross_out;
    LayerNormWeights ffn_ln;
    Linear fc1, fc2;
};

struct ModelWeights {
    ModelDims dims;
    ComputeType compute = ComputeType::FLOAT32;
    float layer_norm_eps = 1e-5f;

    std::vector<float> conv1_weight, conv1_bias;  // weight in the layout of cpu::conv1d
    std::vector<float> conv2_weight, conv2_bias;
    std::vector<float> encoder_positions;  // [n_audio_ctx, d]
    std::vector<EncoderLayerWeights> encoder_layers;
    LayerNormWeights encoder_ln;

    Linear embeddings;  // [V, d]
    bool separate_projection = false;
    Linear projection;  // [V, d] when not tied to the embeddings
    float embedding_scale = 1.0f;
    std::vector<float> decoder_positions;  // [n_text_ctx, d]
    std::vector<DecoderLayerWeights> decoder_layers;
    LayerNormWeights decoder_ln;

    const Linear& output_projection() const { return separate_projection ? projection : embeddings; }

    // Reads and checks every variable. Throws WhisperError naming the file
    // and the variable at fault.
    static ModelWeights load(const ModelFile& file, ComputeType compute);

    std::size_t bytes() const;
};

}  // namespace tellwise::whisper
