// When a model counts as present, and where a shipped copy is found.
#include <gtest/gtest.h>

#include "hub/hub_cache.h"
#include "stt/model_store.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// Gives each test an empty shipped folder location and an empty Hub cache, both below one
// temporary folder.
class ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { env_.set("TELLWISE_INTERNAL", internal().string()); }
    fs::path internal() const { return tmp_ / "internal"; }
    // The Hub cache names a repository's folder "models--owner--name", so "small" becomes
    // models--Systran--faster-whisper-small.
    fs::path cache_folder(const std::string& model) const {
        return tmp_ / "hf" / "hub" / ("models--Systran--faster-whisper-" + model);
    }
    // Makes an empty folder, which is enough: for a shipped size these tests expect the folder
    // alone to count, not its files.
    void ship(const std::string& model) { fs::create_directories(internal() / "models" / ("faster-whisper-" + model)); }

    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
};

// For a size name, one folder below snapshots/ decides; it holds no files here. Repository ids are
// held to more, see RepositoryPresence.
TEST_F(ModelStoreTest, CachedSnapshotMakesAModelPresent) {
    fs::create_directories(cache_folder("small") / "snapshots");
    EXPECT_FALSE(is_whisper_model_downloaded("small")) << "an empty snapshots folder is not a model";
    fs::create_directories(cache_folder("small") / "snapshots" / "0123456789abcdef0123456789abcdef01234567");
    EXPECT_TRUE(is_whisper_model_downloaded("small"));
    EXPECT_FALSE(is_whisper_model_downloaded("medium"));
}

// Two lookups with different rules: presence accepts a shipped folder for tiny and base alone,
// while find_bundled_model returns one for small as well.
TEST_F(ModelStoreTest, ShippedFolderCountsOnlyForBundledModels) {
    ship("tiny");
    ship("small");
    EXPECT_TRUE(is_whisper_model_downloaded("tiny"));
    EXPECT_FALSE(is_whisper_model_downloaded("small")) << "only tiny and base are looked for there";
    EXPECT_EQ(find_bundled_model("small"), internal() / "models" / "faster-whisper-small")
        << "but the download job finds any shipped model";
    EXPECT_EQ(find_bundled_model("medium"), std::nullopt);
}

// One model comes from the shipped folder and one from the cache, so both sources must feed the
// list. Comparing whole maps also catches a missing or an extra size.
TEST_F(ModelStoreTest, AllFiveModelsAreReported) {
    ship("base");
    fs::create_directories(cache_folder("large-v3") / "snapshots" / "0123456789abcdef0123456789abcdef01234567");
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

// ---- repository ids and folders ----

constexpr const char* COMMIT = "0123456789abcdef0123456789abcdef01234567";
// model_type is what sets this apart from the gpt2 repository further down, which has the same
// files.
const char* WHISPER_CONFIG = R"({"model_type": "whisper", "d_model": 384})";
using Files = std::map<std::string, std::string>;

// The weights are a placeholder text: presence is decided without loading the model, so only the
// config needs meaningful content.
Files transformers_files(const std::string& config = WHISPER_CONFIG) {
    return {{"config.json", config}, {"model.safetensors", "weights"}, {"tokenizer.json", "{}"}};
}
// The config has no model_type, so this format must be recognised without one.
Files ctranslate2_files() {
    return {{"config.json", R"({"suppress_ids": [1], "lang_ids": [2], "alignment_heads": []})"},
            {"model.bin", "weights"},
            {"vocabulary.json", "[]"}};
}

// A repository as the Hub's client leaves it: blobs, links, refs/main
// (unless `with_ref` is false).
fs::path lay_out_repository(const fs::path& hub, const std::string& repo_id, const Files& files, bool with_ref = true) {
    const fs::path repo = hub / HubCache::repo_folder_name(repo_id);
    const fs::path snapshot = repo / "snapshots" / COMMIT;
    fs::create_directories(snapshot);
    int n = 0;
    for (const auto& [name, content] : files) {
        const std::string blob = "blob" + std::to_string(n++);
        write_file(repo / "blobs" / blob, content);
        // The link is relative to the folder it lies in: from snapshots/<commit>/ two levels up is
        // the repository, so config.json leads to blobs/blob0 there.
        fs::create_symlink(fs::path("../../blobs") / blob, snapshot / name);
    }
    // refs/main holds the commit's name, which is also the name of the snapshot folder.
    if (with_ref) write_file(repo / "refs" / "main", COMMIT);
    return snapshot;
}

struct PresenceCase {
    const char* name;
    Files files;
    bool with_ref;
    bool present;
};
TELLWISE_PRINT_ROW_BY_NAME(PresenceCase)

class RepositoryPresence : public ModelStoreTest, public ::testing::WithParamInterface<PresenceCase> {};

// The second id is never laid out, so a cached repository must not make another one of the same
// owner present.
TEST_P(RepositoryPresence, CountsWhenEveryNeededFileIsCached) {
    const PresenceCase& c = GetParam();
    lay_out_repository(tmp_ / "hf" / "hub", "acme/whisper-x", c.files, c.with_ref);
    EXPECT_EQ(is_whisper_model_downloaded("acme/whisper-x"), c.present);
    EXPECT_FALSE(is_whisper_model_downloaded("acme/whisper-y"));
}

// Takes its own copy, so a row can drop a file without touching another row's set.
Files without(Files files, const std::string& name) {
    files.erase(name);
    return files;
}

// Each format appears once whole and then with one needed file missing, which must be enough to
// make it absent. A missing refs/main is no such gap: the snapshot is found without it.
INSTANTIATE_TEST_SUITE_P(
    Caches, RepositoryPresence,
    ::testing::Values(
        PresenceCase{"transformers", transformers_files(), true, true},
        PresenceCase{"transformers_without_weights", without(transformers_files(), "model.safetensors"), true, false},
        PresenceCase{"transformers_without_tokenizer", without(transformers_files(), "tokenizer.json"), true, false},
        PresenceCase{"snapshot_without_refs", transformers_files(), false, true},
        PresenceCase{"ctranslate2", ctranslate2_files(), true, true},
        PresenceCase{"ctranslate2_without_vocabulary", without(ctranslate2_files(), "vocabulary.json"), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain folder follows the rule for repositories: the same files, without links or refs, and
// taking away the weights makes it absent.
TEST_F(ModelStoreTest, FolderCountsWhenItHoldsAWholeModelAndBadNamesNever) {
    const fs::path folder = tmp_ / "my-whisper";
    for (const auto& [name, content] : transformers_files()) write_file(folder / name, content);
    EXPECT_TRUE(is_whisper_model_downloaded(folder.string()));
    fs::remove(folder / "model.safetensors");
    EXPECT_FALSE(is_whisper_model_downloaded(folder.string()));
    // An unlisted size, an empty name, a web address, an id with "..", and a path that does not
    // exist. Each must give false, not throw.
    for (const char* name : {"large", "", "https://huggingface.co/openai/whisper-tiny", "acme/../x", "/no/such/folder"})
        EXPECT_FALSE(is_whisper_model_downloaded(name)) << name;
    EXPECT_EQ(find_bundled_model("acme/whisper-x"), std::nullopt) << "only sizes ship";
}

// Of six repositories two remain. gpt2 is another model type, whisper-half lacks its weights,
// not-json has a config that does not parse, and the small one is already covered by its size
// name.
TEST_F(ModelStoreTest, CachedHubModelsAreTheCompleteWhisperOnesBesideTheSizes) {
    const fs::path hub = tmp_ / "hf" / "hub";
    const fs::path tiny = lay_out_repository(hub, "openai/whisper-tiny", transformers_files());
    const fs::path converted = lay_out_repository(hub, "acme/whisper-ct2", ctranslate2_files(), /*with_ref=*/false);
    lay_out_repository(hub, "openai-community/gpt2", transformers_files(R"({"model_type": "gpt2"})"));
    lay_out_repository(hub, "acme/whisper-half", without(transformers_files(), "model.safetensors"));
    lay_out_repository(hub, "acme/not-json", transformers_files("{model_type"));
    lay_out_repository(hub, "Systran/faster-whisper-small", ctranslate2_files());
    // These two are near misses: a dataset that has a snapshot, and a folder with a model's name
    // that lies below .locks.
    fs::create_directories(hub / "datasets--acme--speech" / "snapshots" / COMMIT);
    fs::create_directories(hub / ".locks" / "models--acme--whisper-ct2");

    const auto models = get_cached_hub_models();
    ASSERT_EQ(models.size(), 2u);
    // acme was laid out second and still comes first, so the list does not follow the order of
    // creation.
    EXPECT_EQ(models[0].repo_id, "acme/whisper-ct2");
    EXPECT_EQ(models[0].format, WhisperModelFormat::CTRANSLATE2);
    // The folder reported is the snapshot itself, where the model's files are, not the
    // repository's folder above it.
    EXPECT_EQ(models[0].folder, converted);
    EXPECT_EQ(models[1].repo_id, "openai/whisper-tiny");
    EXPECT_EQ(models[1].format, WhisperModelFormat::TRANSFORMERS);
    EXPECT_EQ(models[1].folder, tiny);
    EXPECT_TRUE(get_downloaded_models().at("small")) << "the size is listed by its name";
}

}  // namespace
}  // namespace tellwise::test
