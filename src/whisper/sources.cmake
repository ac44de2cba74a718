# The runtime's sources; the fuzz build (tests/fuzz) compiles them too.
# Public headers sit beside this file; everything else is under internal/.
set(TELLWISE_WHISPER_SOURCES
    internal/beam_search.cpp
    internal/byte_source.cpp
    internal/energy_voice_filter.cpp
    internal/feature_extractor.cpp
    internal/fft.cpp
    internal/huge_pages.cpp
    internal/json_source.cpp
    internal/kernels/avx512_kernels.cpp
    internal/kernels/cpu_features.cpp
    internal/kernels/cpu_kernels.cpp
    internal/kernels/matmul_engine.cpp
    internal/kernels/packed_weights.cpp
    internal/kernels/reference_kernels.cpp
    internal/linear.cpp
    internal/logits_processor.cpp
    internal/model_config.cpp
    internal/model_file.cpp
    internal/model_sources.cpp
    internal/model_weights.cpp
    internal/safetensors_file.cpp
    internal/silero_vad.cpp
    internal/speech_timestamps.cpp
    internal/stored_tensor.cpp
    internal/tokenizer.cpp
    internal/transcription_state.cpp
    internal/transformers_model.cpp
    internal/vocabulary.cpp
    internal/whisper_decoder.cpp
    internal/whisper_encoder.cpp
    internal/whisper_model_impl.cpp
    openmp_environment.cpp
    transcription.cpp
    whisper_model.cpp
)
list(TRANSFORM TELLWISE_WHISPER_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")

# Model writers for tests, the benchmark and the fuzzer's seeds: never part
# of the runtime itself.
set(TELLWISE_WHISPER_TESTING_SOURCES
    testing/model_writer.cpp
    testing/random_model.cpp
    testing/transformers_writer.cpp
)
list(TRANSFORM TELLWISE_WHISPER_TESTING_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
