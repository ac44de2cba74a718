// When a model counts as present, and where a shipped copy is found.
#include <gtest/gtest.h>

#include "stt/model_store.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

class ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { env_.set("TELLWISE_INTERNAL", internal().string()); }
    fs::path internal() const { return tmp_ / "internal"; }
    // Hugging Face hub cache layout: one folder per repository, named models--owner--repo, with a
    // folder per downloaded revision under snapshots.
    fs::path cache_folder(const std::string& model) const {
        return tmp_ / "hf" / "hub" / ("models--Systran--faster-whisper-" + model);
    }
    void ship(const std::string& model) { fs::create_directories(internal() / "models" / ("faster-whisper-" + model)); }

    // Declared first because user_ is built from its path; destruction runs in reverse, so env_
    // and user_ are gone before the folder is.
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
};

TEST_F(ModelStoreTest, CachedSnapshotMakesAModelPresent) {
    fs::create_directories(cache_folder("small") / "snapshots");
    EXPECT_FALSE(is_whisper_model_downloaded("small")) << "an empty snapshots folder is not a model";
    // The revision folder itself holds no files, so finding a folder under snapshots is already
    // enough for the model to count.
    fs::create_directories(cache_folder("small") / "snapshots" / "0123456789abcdef0123456789abcdef01234567");
    EXPECT_TRUE(is_whisper_model_downloaded("small"));
    EXPECT_FALSE(is_whisper_model_downloaded("medium"));
}

TEST_F(ModelStoreTest, ShippedFolderCountsOnlyForBundledModels) {
    ship("tiny");
    ship("small");
    // Both folders were made the same way, so the name alone decides the different answers for
    // tiny and small.
    EXPECT_TRUE(is_whisper_model_downloaded("tiny"));
    EXPECT_FALSE(is_whisper_model_downloaded("small")) << "only tiny and base are looked for there";
    EXPECT_EQ(find_bundled_model("small"), internal() / "models" / "faster-whisper-small")
        << "but the download job finds any shipped model";
    EXPECT_EQ(find_bundled_model("medium"), std::nullopt);
}

TEST_F(ModelStoreTest, AllFiveModelsAreReported) {
    ship("base");
    fs::create_directories(cache_folder("large-v3") / "snapshots" / "0123456789abcdef0123456789abcdef01234567");
    // The whole map is compared, so absent models must be listed as false; base comes from the
    // shipped folder and large-v3 from the cache.
    const std::map<std::string, bool> expected = {
        {"tiny", false}, {"base", true}, {"small", false}, {"medium", false}, {"large-v3", true}};
    EXPECT_EQ(get_downloaded_models(), expected);
}

TEST_F(ModelStoreTest, NamesAndFolders) {
    EXPECT_EQ(get_bundled_models_path(), internal() / "models");
    EXPECT_EQ(get_model_folder_name("large-v3"), "faster-whisper-large-v3");
    EXPECT_EQ(std::vector<std::string>(BUNDLED_MODELS.begin(), BUNDLED_MODELS.end()),
              (std::vector<std::string>{"tiny", "base"}));
}

}  // namespace
}  // namespace tellwise::test
