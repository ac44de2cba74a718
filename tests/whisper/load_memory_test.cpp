// How much memory loading a model holds at once, beyond what it keeps: every
// allocation of this test program goes through the counting operator new
// below, so a copy of a weight matrix that the loader makes and drops again
// (a float32 read buffer, int8 rows before they are packed, a fused tensor
// read whole) shows as the gap between the most held during the load and
// what is held once it is done. Counted, not timed: the figure is the same
// on a loaded machine.
#include <gtest/gtest.h>
#include <malloc.h>
#include <omp.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/test_support.h"
#include "whisper/internal/model_sources.h"
#include "whisper/internal/model_weights.h"
#include "whisper/internal/transformers_model.h"
#include "whisper/testing/random_model.h"
#include "whisper/testing/transformers_writer.h"
#include "whisper_fixtures.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted(void* p) {
    if (!p) return p;
    const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    for (std::size_t seen = peak_bytes.load(); now > seen && !peak_bytes.compare_exchange_weak(seen, now);) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    live_bytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

void* take(std::size_t n) { return counted(std::malloc(n ? n : 1)); }

void* take_aligned(std::size_t n, std::align_val_t a) {
    void* p = nullptr;
    const auto align = std::max(static_cast<std::size_t>(a), sizeof(void*));
    return posix_memalign(&p, align, n ? n : 1) == 0 ? counted(p) : nullptr;
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = take_aligned(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return take_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return take_aligned(n, a); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }

using namespace tellwise;
using namespace tellwise::test;
using namespace tellwise::whisper;
namespace fs = std::filesystem;

namespace {

enum class Source { TEST_MODEL, TRANSFORMERS_F32, TRANSFORMERS_F16 };

struct LoadCase {
    std::string name;
    Source source;
    ComputeType compute;
};
TELLWISE_PRINT_ROW_BY_NAME(LoadCase)

// Wide layers and few tokens: the fused q/k/v and cross k/v projections
// (stored as separate tensors) are the largest matrices.
RandomModelSpec wide_spec() {
    RandomModelSpec s;
    s.d_model = 512, s.heads = 8, s.n_mels = 16, s.n_text_ctx = 64, s.encoder_layers = 1, s.decoder_layers = 1;
    return s;
}

// The bytes of the largest weight matrix in the form the loader keeps it.
std::size_t largest_matrix(const ModelWeights& w) {
    std::size_t n = std::max(w.embeddings.bytes(), w.projection.bytes());
    for (const auto& l : w.encoder_layers)
        for (const Linear* x : {&l.qkv, &l.attn_out, &l.fc1, &l.fc2}) n = std::max(n, x->bytes());
    for (const auto& l : w.decoder_layers)
        for (const Linear* x : {&l.self_qkv, &l.self_out, &l.cross_q, &l.cross_kv, &l.cross_out, &l.fc1, &l.fc2})
            n = std::max(n, x->bytes());
    return n;
}

class LoadMemory : public ::testing::TestWithParam<LoadCase> {};

// Beyond what it keeps, the load holds less than half of its largest
// matrix at any moment (a reading buffer, a row): a second copy of a large
// matrix, however briefly, would show. (In float32 the encoder's layers are
// laid out for oneDNN from a plain copy, one matrix at a time: small beside
// the test model's embeddings, so only its float32 row is here.)
TEST_P(LoadMemory, HoldsEachLargeMatrixOnce) {
    const LoadCase& c = GetParam();
    TempDir t;
    std::optional<ModelFile> file;
    if (c.source == Source::TEST_MODEL) {
        TELLWISE_REQUIRE_FIXTURE(tiny_model_dir() / "model.bin");
        file.emplace(ByteSource::open_file(tiny_model_dir() / "model.bin"));
    } else {
        TransformersLayout layout;
        layout.half = c.source == Source::TRANSFORMERS_F16;
        write_random_transformers_model(t / "m", wide_spec(), layout);
        file.emplace(read_transformers_model(ModelSources::from_folder(t / "m")).weights);
    }
    // One loading thread, so no other task's buffers overlap this one's
    // and the figure does not depend on the machine.
    struct OneThread {
        int threads = omp_get_max_threads();
        OneThread() { omp_set_num_threads(1); }
        ~OneThread() { omp_set_num_threads(threads); }
    } one_thread;
    const std::size_t before = live_bytes.load();
    peak_bytes.store(before);
    const ModelWeights w = ModelWeights::load(*file, c.compute);
    const std::size_t peak = peak_bytes.load(), after = live_bytes.load();

    const std::size_t kept = after - before, extra = peak - after, largest = largest_matrix(w);
    RecordProperty("kept_bytes", std::to_string(kept));
    RecordProperty("extra_bytes", std::to_string(extra));
    EXPECT_LT(extra, largest / 2) << "kept " << kept << " bytes; the largest matrix has " << largest;
    // The count sees the weights themselves (else the figure above would
    // prove nothing).
    EXPECT_GE(kept, w.bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadMemory,
    ::testing::Values(LoadCase{"test_model_int8", Source::TEST_MODEL, ComputeType::INT8},
                      LoadCase{"test_model_float32", Source::TEST_MODEL, ComputeType::FLOAT32},
                      LoadCase{"transformers_float32_as_int8", Source::TRANSFORMERS_F32, ComputeType::INT8},
                      LoadCase{"transformers_float16_as_int8", Source::TRANSFORMERS_F16, ComputeType::INT8}),
    [](const auto& info) { return info.param.name; });

}  // namespace
