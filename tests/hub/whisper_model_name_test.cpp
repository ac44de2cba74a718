// Model names (size, repository id, folder), the files fetched for each
// layout, and when a folder holds a whole model: against a loopback Hub that
// serves transformers-format repositories with the big weight copies the
// runtime never reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "hub/hub_cache.h"
#include "hub/hub_error.h"
#include "hub/snapshot_download.h"
#include "hub/whisper_model_download.h"
#include "loopback_hub.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

using Files = std::vector<std::string>;
using Kind = WhisperModelReference::Kind;

// ---- repository ids by the Hub's rules ----

struct RepoIdCase {
    // It becomes the last part of the test's name, so it has to be unique within the suite and use
    // only ASCII letters, digits and underscores.
    const char* name;
    std::string text;
    bool valid;
};
TELLWISE_PRINT_ROW_BY_NAME(RepoIdCase)

class RepoIdRules : public ::testing::TestWithParam<RepoIdCase> {};

// The rule is a pure check on the text: no server is started here, and a valid id need not belong
// to a repository that exists.
TEST_P(RepoIdRules, OnlyOwnerSlashNameByTheHubsRulesPasses) {
    EXPECT_EQ(is_safe_repo_id(GetParam().text), GetParam().valid) << GetParam().text;
}

// The last two rows pin the length limit: "o/" plus 94 letters makes 96 characters and passes, one
// letter more makes 97 and fails. In the non-ASCII row the hex escape ends at the "s" only because
// "s" is no hex digit; a letter from a to f there would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Ids, RepoIdRules,
    ::testing::Values(
        RepoIdCase{"openai", "openai/whisper-base", true},
        RepoIdCase{"systran_size", "Systran/faster-whisper-large-v3", true},
        RepoIdCase{"dots_and_underscores", "my_org.x/whisper.small_de", true},
        RepoIdCase{"no_owner", "whisper-base", false}, RepoIdCase{"three_parts", "a/b/c", false},
        RepoIdCase{"parent_owner", "../whisper", false}, RepoIdCase{"parent_name", "openai/..", false},
        RepoIdCase{"double_dot_inside", "openai/whisper..base", false},
        RepoIdCase{"double_dash", "openai/whisper--base", false}, RepoIdCase{"leading_dash", "-openai/whisper", false},
        RepoIdCase{"trailing_dot", "openai/whisper.", false}, RepoIdCase{"dot_git", "openai/whisper.git", false},
        RepoIdCase{"absolute", "/openai/whisper", false},
        RepoIdCase{"url", "https://huggingface.co/openai/whisper-base", false},
        RepoIdCase{"query", "openai/whisper?x=1", false}, RepoIdCase{"space", "openai/whisper base", false},
        RepoIdCase{"backslash", "openai\\whisper", false}, RepoIdCase{"non_ascii", "openai/wh\xc3\xafsper", false},
        RepoIdCase{"newline", "openai/whisper\n", false}, RepoIdCase{"longest", "o/" + std::string(94, 'a'), true},
        RepoIdCase{"too_long", "o/" + std::string(95, 'a'), false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what a model name means ----

struct NameCase {
    const char* name;
    std::string text;
    // A refused row has no kind to compare, so the missing value itself sends the test down its
    // error branch.
    std::optional<Kind> kind;  // nullopt: refused
    // Folder rows leave this empty, because for them the test compares the returned folder with
    // the text instead.
    std::string expected;      // the repository id, or a part of the error
};
TELLWISE_PRINT_ROW_BY_NAME(NameCase)

class ModelNames : public ::testing::TestWithParam<NameCase> {
protected:
    // Builds the folders that the relative names in the table are looked up against.
    // "openai/whisper-small" and "base" exist on purpose, so the same spelling could mean a folder
    // or something else; "openai/whisper-tiny" must stay absent, or its row would no longer mean a
    // repository.
    void SetUp() override {
        fs::create_directories(tmp_ / "models" / "my-whisper");
        fs::create_directories(tmp_ / "openai" / "whisper-small");
        fs::create_directories(tmp_ / "base");
        // Has to be read before the switch on the next line, since afterwards the old directory is
        // no longer known.
        previous_ = fs::current_path();
        fs::current_path(tmp_.path());
    }
    // The working directory belongs to the whole process, so leaving it changed would leak into
    // later tests. TearDown runs before the members are destroyed, so the process has already left
    // the temporary folder when tmp_ goes away.
    void TearDown() override { fs::current_path(previous_); }

    TempDir tmp_;
    fs::path previous_;
};

// Rows with a kind must parse to it; rows without one must throw a HubError whose message contains
// the expected fragment. Any other exception type passes the catch and fails the test.
TEST_P(ModelNames, AreSizesFoldersOrRepositoriesAndAnythingElseIsNamed) {
    const NameCase& c = GetParam();
    if (!c.kind) {
        try {
            parse_whisper_model_name(c.text);
            // FAIL records the failure and returns from the test; it does not throw, so the
            // handler below is not entered by it.
            FAIL() << "accepted '" << c.text << "'";
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), HubError::Kind::NOT_FOUND);
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        return;
    }
    const WhisperModelReference ref = parse_whisper_model_name(c.text);
    EXPECT_EQ(ref.kind, *c.kind);
    // The folder is expected back as it was typed. Path comparison goes by the elements of the
    // text, so "./base" and "base" differ, and a parser that normalized the path or made it
    // absolute would fail here.
    if (*c.kind == Kind::FOLDER)
        EXPECT_EQ(ref.folder, fs::path(c.text));
    else
        EXPECT_EQ(ref.repo_id, c.expected);
}

// The rows fix the order of precedence. "base" is a size although SetUp made a folder of that
// name, and "./base" reaches the folder. "openai/whisper-small" is a folder because one exists,
// while "openai/whisper-tiny" falls through to a repository. The missing-folder rows rely on paths
// such as /nowhere/whisper not existing on the machine.
INSTANTIATE_TEST_SUITE_P(
    Names, ModelNames,
    ::testing::Values(NameCase{"size", "small", Kind::SIZE, "Systran/faster-whisper-small"},
                      NameCase{"size_beside_a_folder_of_that_name", "base", Kind::SIZE, "Systran/faster-whisper-base"},
                      NameCase{"folder_named_like_a_size", "./base", Kind::FOLDER, ""},
                      NameCase{"repository", "openai/whisper-tiny", Kind::REPOSITORY, "openai/whisper-tiny"},
                      NameCase{"folder_spelled_like_a_repository", "openai/whisper-small", Kind::FOLDER, ""},
                      NameCase{"relative_folder", "models/my-whisper", Kind::FOLDER, ""},
                      NameCase{"not_a_size", "large", std::nullopt,
                               "expected one of: tiny, base, small, medium, large-v3"},
                      NameCase{"empty", "", std::nullopt, "expected one of"},
                      NameCase{"url", "https://huggingface.co/openai/whisper-tiny", std::nullopt, "is an address"},
                      NameCase{"missing_absolute_folder", "/nowhere/whisper", std::nullopt,
                               "model folder '/nowhere/whisper' does not exist"},
                      NameCase{"missing_relative_folder", "./nowhere", std::nullopt, "does not exist"},
                      NameCase{"parent_escape", "../../etc/x", std::nullopt, "does not exist"},
                      NameCase{"bad_repository", "openai/whisper--tiny", std::nullopt, "valid Hub repository id"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- which files are fetched ----

const Files TRANSFORMERS_LISTING = {".gitattributes",
                                    "README.md",
                                    "added_tokens.json",
                                    "config.json",
                                    "flax_model.msgpack",
                                    "generation_config.json",
                                    "merges.txt",
                                    "model.safetensors",
                                    "normalizer.json",
                                    "onnx/encoder_model.onnx",
                                    "preprocessor_config.json",
                                    "pytorch_model.bin",
                                    "special_tokens_map.json",
                                    "tf_model.h5",
                                    "tokenizer.json",
                                    "tokenizer_config.json",
                                    "vocab.json"};
// These are 8 of the 17 names listed above. The selection table and the download test both compare
// against this list, so a name added here must also be in the listing above and be written by
// add_checkpoint.
const Files TRANSFORMERS_FILES = {
    "config.json", "generation_config.json", "preprocessor_config.json", "tokenizer.json", "vocab.json",
    "merges.txt",  "added_tokens.json",      "model.safetensors"};

struct SelectionCase {
    const char* name;
    Files listing;
    // Being empty doubles as the mark for a refusal, so a row cannot ask for a successful but
    // empty selection.
    Files selected;     // empty: refused
    // Read only when the selection is empty; the accepted rows leave it blank.
    std::string error;  // a part of the refusal
};
TELLWISE_PRINT_ROW_BY_NAME(SelectionCase)

class FileSelection : public ::testing::TestWithParam<SelectionCase> {};

// The function gets a repository id and a list of names, without any file contents, so each
// decision tested here can rest on names alone.
TEST_P(FileSelection, FollowsWhatTheRepositoryHolds) {
    const SelectionCase& c = GetParam();
    if (c.selected.empty()) {
        try {
            select_whisper_model_files("owner/model", c.listing);
            FAIL() << "a selection was made";
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), HubError::Kind::NOT_FOUND);
            const std::string what = e.what();
            // The id has to be in the message as well as the reason, so that a user can tell which
            // repository was refused.
            EXPECT_NE(what.find("owner/model"), std::string::npos) << what;
            EXPECT_NE(what.find(c.error), std::string::npos) << what;
        }
        return;
    }
    Files got = select_whisper_model_files("owner/model", c.listing);
    Files want = c.selected;
    // Both lists are sorted because the order of the selection is not part of what is tested. They
    // stay vectors instead of becoming sets, so a file selected twice still makes the comparison
    // fail.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// Where model.bin is present, the safetensors and PyTorch weights beside it are left out. In the
// sharded row the index and both safetensors shards are taken, but not the PyTorch shard with the
// similar name. An index without shards is refused even though config and tokenizer are there.
INSTANTIATE_TEST_SUITE_P(
    Listings, FileSelection,
    ::testing::Values(
        SelectionCase{"ctranslate2",
                      {"README.md", "config.json", "model.bin", "tokenizer.json", "vocabulary.txt"},
                      {"config.json", "model.bin", "tokenizer.json", "vocabulary.txt"},
                      ""},
        SelectionCase{"ctranslate2_wins_over_other_weights",
                      {"config.json", "model.bin", "vocabulary.json", "model.safetensors", "pytorch_model.bin"},
                      {"config.json", "model.bin", "vocabulary.json"},
                      ""},
        SelectionCase{"transformers_never_takes_the_other_weight_copies", TRANSFORMERS_LISTING, TRANSFORMERS_FILES, ""},
        SelectionCase{"transformers_with_bpe_files_only",
                      {"config.json", "model.safetensors", "vocab.json", "merges.txt"},
                      {"config.json", "model.safetensors", "vocab.json", "merges.txt"},
                      ""},
        SelectionCase{"sharded",
                      {"config.json", "generation_config.json", "tokenizer.json", "model.safetensors.index.json",
                       "model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors", "pytorch_model.bin",
                       "pytorch_model-00001-of-00002.bin"},
                      {"config.json", "generation_config.json", "tokenizer.json", "model.safetensors.index.json",
                       "model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors"},
                      ""},
        SelectionCase{"only_pytorch_weights",
                      {"config.json", "pytorch_model.bin", "tf_model.h5", "tokenizer.json"},
                      {},
                      "it has only pytorch_model.bin, tf_model.h5"},
        SelectionCase{"no_tokenizer", {"config.json", "model.safetensors"}, {}, "has no tokenizer"},
        SelectionCase{"index_without_shards",
                      {"config.json", "tokenizer.json", "model.safetensors.index.json"},
                      {},
                      "none of its weight shards"},
        SelectionCase{"no_config", {"model.bin", "vocabulary.txt"}, {}, "no config.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- when a folder holds a whole model ----

struct FolderCase {
    const char* name;
    // Maps a file name to its content. The content matters for the shard index, which is read as
    // JSON; for weights a single byte stands in.
    std::map<std::string, std::string> files;
    // nullopt means that the folder does not count as a whole model.
    std::optional<WhisperModelFormat> format;
};
TELLWISE_PRINT_ROW_BY_NAME(FolderCase)

const std::string INDEX_OF_TWO =
    R"({"metadata": {"total_size": 8}, "weight_map": {"a": "model-00001-of-00002.safetensors",
        "b": "model-00002-of-00002.safetensors", "c": "model-00001-of-00002.safetensors"}})";

class FolderCompleteness : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderCompleteness, NeedsEveryFileTheRuntimeReads) {
    // Each row gets a fresh folder, so a file written for one case cannot complete another.
    TempDir tmp;
    for (const auto& [name, content] : GetParam().files) write_file(tmp / name, content);
    // An unusable folder has to be reported as nullopt. An exception, for instance from the index
    // cut off in the middle of its JSON, would fail the test.
    EXPECT_EQ(complete_whisper_model_format(tmp.path()), GetParam().format);
}

// INDEX_OF_TWO names three tensors in two shards, with "a" and "c" sharing the first, so two files
// are enough to satisfy it. Taking the second shard away is enough to lose the format. The
// merges.txt in the BPE row is empty and still counts, and an index entry that leads out of the
// folder with ".." does not.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderCompleteness,
    ::testing::Values(
        FolderCase{"ctranslate2",
                   {{"config.json", "{}"}, {"model.bin", "x"}, {"vocabulary.txt", "a"}},
                   WhisperModelFormat::CTRANSLATE2},
        FolderCase{"ctranslate2_without_vocabulary", {{"config.json", "{}"}, {"model.bin", "x"}}, std::nullopt},
        FolderCase{"transformers",
                   {{"config.json", "{}"}, {"model.safetensors", "x"}, {"tokenizer.json", "{}"}},
                   WhisperModelFormat::TRANSFORMERS},
        FolderCase{"transformers_bpe_files",
                   {{"config.json", "{}"}, {"model.safetensors", "x"}, {"vocab.json", "{}"}, {"merges.txt", ""}},
                   WhisperModelFormat::TRANSFORMERS},
        FolderCase{"vocab_without_merges",
                   {{"config.json", "{}"}, {"model.safetensors", "x"}, {"vocab.json", "{}"}},
                   std::nullopt},
        FolderCase{"no_config", {{"model.safetensors", "x"}, {"tokenizer.json", "{}"}}, std::nullopt},
        FolderCase{"only_pytorch",
                   {{"config.json", "{}"}, {"pytorch_model.bin", "x"}, {"tokenizer.json", "{}"}},
                   std::nullopt},
        FolderCase{"all_shards",
                   {{"config.json", "{}"},
                    {"tokenizer.json", "{}"},
                    {"model.safetensors.index.json", INDEX_OF_TWO},
                    {"model-00001-of-00002.safetensors", "x"},
                    {"model-00002-of-00002.safetensors", "y"}},
                   WhisperModelFormat::TRANSFORMERS},
        FolderCase{"a_shard_missing",
                   {{"config.json", "{}"},
                    {"tokenizer.json", "{}"},
                    {"model.safetensors.index.json", INDEX_OF_TWO},
                    {"model-00001-of-00002.safetensors", "x"}},
                   std::nullopt},
        FolderCase{"index_pointing_outside",
                   {{"config.json", "{}"},
                    {"tokenizer.json", "{}"},
                    {"model.safetensors.index.json", R"({"weight_map": {"a": "../config.json"}})"}},
                   std::nullopt},
        FolderCase{"broken_index",
                   {{"config.json", "{}"}, {"tokenizer.json", "{}"}, {"model.safetensors.index.json", "{\"weight"}},
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- downloads from a loopback Hub ----

// Bytes that differ per file, so a mix-up of blobs shows.
std::string payload(const std::string& name, std::size_t size) {
    // Repeats the name with the current offset: payload("onnx", 16) starts with "onnx:0;", goes on
    // with "onnx:7;" at byte 7 and "onnx:14;" at byte 14. The offsets make the bytes vary along
    // the file too, so a piece written at the wrong place can show as well.
    std::string out;
    out.reserve(size);
    while (out.size() < size) out += name + ":" + std::to_string(out.size()) + ";";
    // The loop adds whole pieces and can overshoot; in the 16-byte example it stops at 22, and
    // this cuts the text back to the exact size.
    out.resize(size);
    return out;
}

// Each test gets its own Hub and its own temporary folder for the cache. SetUp leaves the Hub
// without repositories; a test adds what it needs before it downloads.
class TransformersDownload : public ::testing::Test {
protected:
    // In the cache the slash turns into a double dash, which gives the folder
    // models--acme--whisper-fine that the tests below look for.
    static constexpr const char* REPO = "acme/whisper-fine";

    void SetUp() override {
        // The Hub must exist first, because the endpoint set on the next line contains the port it
        // listens on.
        hub_ = std::make_unique<LoopbackHub>();
        env_.set("HF_ENDPOINT", hub_->endpoint());
        clear_proxy_variables(env_);
    }

    // A checkpoint as the Hub holds one: the files the runtime reads and the
    // large copies in other frameworks' formats.
    void add_checkpoint(bool sharded) {
        // Lies beside the "hf" folder that holds the cache, so the source files cannot be mistaken
        // for downloaded ones.
        const fs::path source = tmp_ / "source";
        fs::create_directories(source);
        write_file(source / "config.json", R"({"model_type": "whisper", "d_model": 64})");
        // Each file contains its own name, so that two small files stored under each other's name
        // would fail the content comparison.
        for (const char* name :
             {"generation_config.json", "preprocessor_config.json", "tokenizer.json", "vocab.json", "added_tokens.json",
              "normalizer.json", "special_tokens_map.json", "tokenizer_config.json"})
            write_file(source / name, "{\"" + std::string(name) + "\": 1}");
        write_file(source / "merges.txt", "#version: 0.2\n");
        if (sharded) {
            write_file(source / "model.safetensors.index.json",
                       R"({"weight_map": {"a": "model-00001-of-00002.safetensors",
                                          "b": "model-00002-of-00002.safetensors"}})");
            // Both shards are above LFS_THRESHOLD (1,000,000 bytes), so they take the redirected
            // route for large files, while the JSON files are served directly.
            write_file(source / "model-00001-of-00002.safetensors", payload("shard1", 1'500'000));
            write_file(source / "model-00002-of-00002.safetensors", payload("shard2", 1'200'000));
        } else {
            write_file(source / "model.safetensors", payload("safetensors", 2'000'000));
        }
        // These copies would be complete, servable downloads, so only the selection keeps them out
        // of the snapshot.
        for (const char* name : {"pytorch_model.bin", "tf_model.h5", "flax_model.msgpack"})
            write_file(source / name, payload(name, 2'000'000));
        // The Hub reads the folder during this call, so everything above must already be written.
        // The ONNX file is added afterwards, under a name with a subfolder.
        hub_->add_repository(REPO, source);
        hub_->add_file(REPO, "onnx/encoder_model.onnx", payload("onnx", 2'000'000));
    }

    // Reduces the Hub's log to the file names asked for.
    // "/acme/whisper-fine/resolve/<rev>/config.json" leaves "<rev>/config.json" after the marker
    // and "config.json" after the first slash. Requests without the marker, such as the one for
    // the repository's listing, are skipped, and a HEAD and a GET for the same file become one
    // entry.
    std::set<std::string> requested_files() const {
        std::set<std::string> out;
        const std::string marker = std::string("/") + REPO + "/resolve/";
        for (const auto& r : hub_->requests()) {
            const auto at = r.path.find(marker);
            if (at == std::string::npos) continue;
            const std::string rest = r.path.substr(at + marker.size());
            out.insert(rest.substr(rest.find('/') + 1));  // after the revision
        }
        return out;
    }

    // lexically_relative works on the path text alone. fs::relative would resolve links first, and
    // an entry that links to a stored blob would then come out under the blob's name.
    std::set<std::string> snapshot_files(const fs::path& folder) const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (!e.is_directory()) out.insert(e.path().lexically_relative(folder).generic_string());
        return out;
    }

    // Must stay declared before user_, which is initialized from its path. Members are destroyed
    // in reverse order, so the Hub goes first and the temporary folder last.
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
    std::unique_ptr<LoopbackHub> hub_;
};

TEST_F(TransformersDownload, OnlyTheFilesTheRuntimeReadsAreFetched) {
    add_checkpoint(/*sharded=*/false);
    // Collects every report as a pair of bytes done and bytes in total, to be checked once the
    // download has returned.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const fs::path folder = download_whisper_model(
        REPO, {.progress = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }});

    const std::set<std::string> expected(TRANSFORMERS_FILES.begin(), TRANSFORMERS_FILES.end());
    EXPECT_EQ(snapshot_files(folder), expected);
    // The comparison is for equality, so it fails for a file requested needlessly as well as for
    // one that was never requested.
    EXPECT_EQ(requested_files(), expected) << "not even a HEAD for the weights in other formats";
    for (const auto& file : expected) EXPECT_EQ(read_file(folder / file), hub_->content(REPO, file)) << file;
    // The snapshot folder is named after the commit, not after "main", which is why a second
    // download of an unchanged repository can return the same path.
    EXPECT_EQ(folder, tmp_ / "hf" / "hub" / "models--acme--whisper-fine" / "snapshots" / hub_->commit(REPO));

    // Adds up the sizes of all eight files, because progress is reported for the download as a
    // whole and not file by file.
    std::uint64_t total = 0;
    for (const auto& file : expected) total += hub_->content(REPO, file).size();
    // An ASSERT and not an EXPECT: it ends the test here, since calling back() on an empty vector
    // is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(total, total));
    EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [&](const auto& p) { return p.second == total; }))
        << "the total is known from the first report";

    // Empties the log, so that the check below sees only what the second call sends. That check
    // uses the raw log instead of requested_files, so even a request for the listing would fail
    // it.
    hub_->clear_requests();
    EXPECT_EQ(download_whisper_model(REPO, {.local_files_only = true, .progress = {}}), folder);
    EXPECT_TRUE(hub_->requests().empty());
}

TEST_F(TransformersDownload, ShardedWeightsCountOnlyWithEveryShard) {
    add_checkpoint(/*sharded=*/true);
    const fs::path folder = download_whisper_model(REPO);
    const std::set<std::string> got = snapshot_files(folder);
    EXPECT_TRUE(got.count("model.safetensors.index.json"));
    EXPECT_TRUE(got.count("model-00001-of-00002.safetensors"));
    EXPECT_TRUE(got.count("model-00002-of-00002.safetensors"));
    EXPECT_FALSE(got.count("pytorch_model.bin"));
    // The same completeness check that the folder table tests is applied here to a real snapshot,
    // whose entries may be links.
    EXPECT_EQ(complete_whisper_model_format(folder), WhisperModelFormat::TRANSFORMERS);

    // A shard lost from the cache: the copy no longer counts, and the next
    // download brings it back.
    fs::remove(fs::canonical(folder / "model-00002-of-00002.safetensors"));
    // The removal above goes through fs::canonical, so it deletes the file that the snapshot entry
    // leads to. Removing the entry's own path would take away only a link and leave the stored
    // bytes behind.
    EXPECT_FALSE(complete_whisper_model_format(folder));
    // With local files only, the missing shard cannot be fetched, so the call has to throw instead
    // of returning the incomplete folder.
    EXPECT_THROW(download_whisper_model(REPO, {.local_files_only = true, .progress = {}}), HubError);
    // The commit has not changed, so the repaired snapshot is expected at the same path as before.
    EXPECT_EQ(download_whisper_model(REPO), folder);
    EXPECT_EQ(read_file(folder / "model-00002-of-00002.safetensors"),
              hub_->content(REPO, "model-00002-of-00002.safetensors"));
}

// Config and tokenizer are both present here, so the missing safetensors weights are the only
// reason left for the refusal.
TEST_F(TransformersDownload, RepositoryWithoutUsableWeightsIsRefusedBeforeAnyTransfer) {
    const fs::path source = tmp_ / "pytorch-only";
    fs::create_directories(source);
    write_file(source / "config.json", R"({"model_type": "whisper"})");
    write_file(source / "tokenizer.json", "{}");
    write_file(source / "pytorch_model.bin", payload("pt", 2'000'000));
    hub_->add_repository(REPO, source);
    try {
        download_whisper_model(REPO);
        FAIL() << "no error";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::NOT_FOUND);
        // The message has to name the weights that were found, as in the "only_pytorch_weights"
        // row, and the repository too.
        EXPECT_NE(std::string(e.what()).find("pytorch_model.bin"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(REPO), std::string::npos) << e.what();
    }
    // Only file requests must be absent. The listing has to be fetched to find out what the
    // repository holds, so the raw log is not expected to be empty.
    EXPECT_TRUE(requested_files().empty());
    EXPECT_FALSE(fs::exists(tmp_ / "hf" / "hub" / "models--acme--whisper-fine" / "snapshots"));
}

// No repository is added, and none is needed: a name that slipped through would still leave its
// request in the Hub's log.
TEST_F(TransformersDownload, InvalidNamesNeverReachTheNetworkOrTheCache) {
    for (const char* name : {"acme/../../escape", "https://evil.example/acme/whisper", "acme/whisper--fine",
                             "acme/whisper?revision=x", "/abs/acme"}) {
        // Adds the current name to any failure in this pass, since the checks are the same for all
        // five names.
        SCOPED_TRACE(name);
        try {
            download_whisper_model(name);
            FAIL() << "accepted";
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), HubError::Kind::NOT_FOUND) << e.what();
            // The whole name must appear in the message as it was given, including the parts that
            // make it invalid.
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    // Checked once after the loop, for all names together: not even a listing may have been
    // requested, and the cache folder itself must not have been created.
    EXPECT_TRUE(hub_->requests().empty());
    EXPECT_FALSE(fs::exists(tmp_ / "hf" / "hub"));
}

}  // namespace
}  // namespace tellwise::test
