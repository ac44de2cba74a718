// Names that come from a server end up in cache paths: only safe ones pass.
#include <gtest/gtest.h>

#include "hub/hub_cache.h"
#include "hub/snapshot_download.h"
#include "support/test_support.h"

namespace tellwise::test {
namespace {

// Shared by both suites below, which differ only in the function they call.
struct NameCase {
    const char* name;
    std::string text;
    bool safe;
};
TELLWISE_PRINT_ROW_BY_NAME(NameCase)

class RepoPathSafety : public ::testing::TestWithParam<NameCase> {};

TEST_P(RepoPathSafety, OnlyPlainRelativePathsPass) {
    EXPECT_EQ(is_safe_repo_path(GetParam().text), GetParam().safe);
}

// Each refused row breaks a different rule, so a failure points to it by name. The rows with "..",
// a leading slash or a drive could lead out of the cache folder; the backslash row covers the
// separator used on Windows.
INSTANTIATE_TEST_SUITE_P(
    Names, RepoPathSafety,
    ::testing::Values(NameCase{"plain", "model.bin", true}, NameCase{"nested", "onnx/encoder.onnx", true},
                      NameCase{"parent", "../model.bin", false}, NameCase{"parent_inside", "a/../../b", false},
                      NameCase{"absolute", "/etc/passwd", false}, NameCase{"backslash", "a\\..\\b", false},
                      NameCase{"drive", "C:x", false}, NameCase{"empty_part", "a//b", false},
                      NameCase{"dot", "./a", false}, NameCase{"control", std::string("a\nb"), false},
                      NameCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

class EtagSafety : public ::testing::TestWithParam<NameCase> {};

TEST_P(EtagSafety, OnlyHashLikeNamesPass) {
    EXPECT_EQ(is_safe_etag(GetParam().text), GetParam().safe);
}

// Lengths of 64 and 40 characters pass and 200 is refused. The refused names with a slash or
// leading dots would mean something other than a plain file name in a folder.
INSTANTIATE_TEST_SUITE_P(Names, EtagSafety,
                         ::testing::Values(NameCase{"sha256", std::string(64, 'a'), true},
                                           NameCase{"git_sha1", "8f3c2d7e6a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d", true},
                                           NameCase{"slash", "abc/def", false}, NameCase{"dot_dot", "..", false},
                                           NameCase{"hidden", ".abc", false},
                                           NameCase{"too_long", std::string(200, 'a'), false},
                                           NameCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The three spellings must give one name, or the same content would be stored under several.
TEST(HubNames, EtagsAreStoredWithoutQuotesOrWeakPrefix) {
    EXPECT_EQ(normalize_etag("\"abc123\""), "abc123");
    EXPECT_EQ(normalize_etag("W/\"abc123\""), "abc123");
    EXPECT_EQ(normalize_etag("abc123"), "abc123");
}

TEST(HubNames, RepositoryFolderFollowsTheHubConvention) {
    EXPECT_EQ(HubCache::repo_folder_name("Systran/faster-whisper-large-v3"),
              "models--Systran--faster-whisper-large-v3");
    // An id needs exactly one slash. The third refused id has one as well and fails because of its
    // dots.
    EXPECT_FALSE(is_safe_repo_id("Systran"));
    EXPECT_FALSE(is_safe_repo_id("a/b/c"));
    EXPECT_FALSE(is_safe_repo_id("../x"));
    EXPECT_TRUE(is_safe_repo_id("Systran/faster-whisper-base"));
}

// A pattern must cover the name from start to end: "vocabulary" lacks the dot, and ".bak" is left
// over after "config.json". A question mark stands for one character, and a star also runs across
// slashes.
TEST(HubNames, PatternsMatchWholeNames) {
    EXPECT_TRUE(matches_pattern("vocabulary.json", "vocabulary.*"));
    EXPECT_TRUE(matches_pattern("vocabulary.txt", "vocabulary.*"));
    EXPECT_FALSE(matches_pattern("vocabulary", "vocabulary.*"));
    EXPECT_FALSE(matches_pattern("config.json.bak", "config.json"));
    EXPECT_TRUE(matches_pattern("model.bin", "model.?in"));
    EXPECT_TRUE(matches_pattern("a/b/c.txt", "*.txt"));
}

TEST(HubCacheRefs, RefIsWrittenAtomicallyAndReadBackStrictly) {
    TempDir t;
    HubCache cache(t.path());
    // Forty characters that are valid hexadecimal digits, the form of a git commit hash.
    const std::string commit(40, 'c');
    cache.write_ref("Systran/faster-whisper-base", "main", commit);
    EXPECT_EQ(read_file(t / "models--Systran--faster-whisper-base" / "refs" / "main"), commit);
    EXPECT_EQ(cache.read_ref("Systran/faster-whisper-base", "main"), commit);
    // Overwrites the file directly, without write_ref, to put a text there that is no commit hash.
    // Returned as it is, it would become part of a snapshot path, so both lookups must answer with
    // nothing.
    write_file(t / "models--Systran--faster-whisper-base" / "refs" / "main", "../../../etc");
    EXPECT_EQ(cache.read_ref("Systran/faster-whisper-base", "main"), std::nullopt);
    EXPECT_EQ(cache.find_snapshot("Systran/faster-whisper-base", "main"), std::nullopt);
}

}  // namespace
}  // namespace tellwise::test
