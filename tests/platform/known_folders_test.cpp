/*
 * Checks which folders and files the platform functions choose for data, documents, model cache
 * and lock file under given environment variables. A table row sets or unsets variables, calls one
 * function through a pointer and compares the path it returns. Two further tests cover the
 * user-dirs file and the path of the running program. Paths are built inside a temp folder made
 * anew for each test, so expected values are written with a placeholder.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using tellwise::test::ScopedEnv;
using tellwise::test::TempDir;

namespace {

// In `env`, nullopt means that the variable is unset, which is not the same as an empty value. A
// row has to unset the variables that would win over the one it tests: "home_default" removes
// APPDATA and XDG_DATA_HOME so that HOME decides.
struct FolderCase {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    fs::path (*query)();
    std::string expected;  // "{T}" stands for the temp folder
};
TELLWISE_PRINT_ROW_BY_NAME(FolderCase)

std::string expand(const std::string& s, const fs::path& t) {
    // Only the first placeholder is replaced. Text without one, such as "rel", comes back
    // unchanged, which keeps that row's path relative.
    std::string out = s;
    if (auto p = out.find("{T}"); p != std::string::npos) out.replace(p, 3, t.string());
    return out;
}

class KnownFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(KnownFolders, FollowEnvironment) {
    TempDir t;
    ScopedEnv env;
    for (const auto& [k, v] : GetParam().env) env.set(k, v ? std::optional(expand(*v, t.path())) : std::nullopt);
    // Made for each row, though only "lock_runtime_dir" points at it. The folder "nope" is not
    // created, which is what sends "lock_missing_runtime_dir" on to TMPDIR.
    fs::create_directories(t / "run");
    // Sets exactly mode 0700 whatever the umask, as the XDG specification asks of a runtime
    // folder.
    fs::permissions(t / "run", fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(GetParam().query().string(), expand(GetParam().expected, t.path()));
}

// Part of the lock file's name when it lies in a shared temp folder: user 1000 gets
// "/tmp/tellwise-1000.lock", so users do not meet on one file.
const std::string UID = std::to_string(getuid());

// The rows fix the order of precedence: APPDATA before XDG_DATA_HOME before HOME, with a relative
// XDG_DATA_HOME passed over. "documents_default" points XDG_CONFIG_HOME at a folder that is not
// created, so a user-dirs file in the real home cannot change the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, KnownFolders,
    ::testing::Values(
        FolderCase{"appdata_wins", {{"APPDATA", "{T}/ad"}, {"XDG_DATA_HOME", "{T}/xdg"}}, &platform::app_data_dir, "{T}/ad"},
        FolderCase{"xdg_data_home", {{"APPDATA", std::nullopt}, {"XDG_DATA_HOME", "{T}/xdg"}}, &platform::app_data_dir, "{T}/xdg"},
        FolderCase{"relative_xdg_ignored", {{"APPDATA", std::nullopt}, {"XDG_DATA_HOME", "rel"}, {"HOME", "{T}/h"}},
                   &platform::app_data_dir, "{T}/h/.local/share"},
        FolderCase{"home_default", {{"APPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", "{T}/h"}},
                   &platform::app_data_dir, "{T}/h/.local/share"},
        FolderCase{"documents_env", {{"XDG_DOCUMENTS_DIR", "{T}/docs"}}, &platform::documents_dir, "{T}/docs"},
        FolderCase{"documents_default", {{"XDG_DOCUMENTS_DIR", std::nullopt}, {"XDG_CONFIG_HOME", "{T}/cfg"}, {"HOME", "{T}/h"}},
                   &platform::documents_dir, "{T}/h/Documents"},
        FolderCase{"hf_home", {{"HF_HOME", "{T}/hf"}}, &platform::hf_cache_dir, "{T}/hf"},
        FolderCase{"hf_xdg_cache", {{"HF_HOME", std::nullopt}, {"XDG_CACHE_HOME", "{T}/c"}}, &platform::hf_cache_dir, "{T}/c/huggingface"},
        FolderCase{"hf_default", {{"HF_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}, {"HOME", "{T}/h"}},
                   &platform::hf_cache_dir, "{T}/h/.cache/huggingface"},
        FolderCase{"lock_runtime_dir", {{"XDG_RUNTIME_DIR", "{T}/run"}}, &platform::lock_file_path, "{T}/run/tellwise.lock"},
        FolderCase{"lock_missing_runtime_dir", {{"XDG_RUNTIME_DIR", "{T}/nope"}, {"TMPDIR", "{T}"}},
                   &platform::lock_file_path, "{T}/tellwise-" + UID + ".lock"},
        FolderCase{"lock_no_runtime_dir", {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", std::nullopt}},
                   &platform::lock_file_path, "/tmp/tellwise-" + UID + ".lock"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KnownFoldersUserDirs, DocumentsFromUserDirsFile) {
    TempDir t;
    // XDG_DOCUMENTS_DIR is an answer of its own in the table above, so it is unset here to leave
    // the choice to the file.
    ScopedEnv env{{"XDG_DOCUMENTS_DIR", std::nullopt}, {"XDG_CONFIG_HOME", (t / "cfg").string()}, {"HOME", (t / "h").string()}};
    tellwise::test::write_file(t / "cfg/user-dirs.dirs",
                               "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The parser has to pass over the comment line and the desktop entry, strip the quotes and put
    // HOME's value in place of $HOME.
    EXPECT_EQ(platform::documents_dir(), t / "h/Dokumente");
}

// The expected name is that of the test program itself, so renaming the build target means
// changing it here too.
TEST(KnownFoldersExecutable, IsThisProgram) {
    EXPECT_EQ(platform::executable_path().filename(), "tellwise_platform_tests");
}

}  // namespace
