/*
 * Compares whole paths after redirecting the environment: IsolatedUser moves the per-user folders
 * into a temporary one, while ScopedEnv controls the variable that relocates resources.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

TEST(Paths, DataFolderAndUserFoldersFollowTheEnvironment) {
    TempDir t;
    IsolatedUser user(t.path());
    EXPECT_EQ(get_data_dir(), t / "appdata/Bravik/Tellwise");
    EXPECT_EQ(get_data_dir(), user.data_dir());
    EXPECT_EQ(get_user_dot_dir(), t / "home/.tellwise");
    EXPECT_EQ(get_documents_dir(), t / "home/Documents");
    EXPECT_EQ(get_hf_cache_dir(), t / "hf");
    EXPECT_EQ(get_lock_file_path(), t / "run/tellwise.lock");
    EXPECT_FALSE(is_frozen());
}

TEST(Paths, ResourcesLiveBesideTheExecutableUnlessPublished) {
    // Removed first, so a value inherited from the shell cannot hide the default location.
    ScopedEnv env{{"TELLWISE_INTERNAL", std::nullopt}};
    // Only the folder of the helper path is used; the name x plays no part.
    const fs::path here = helper_program("x").parent_path();
    EXPECT_EQ(get_app_path(), here);
    EXPECT_EQ(get_internal_path(), here / "resources");
    EXPECT_EQ(get_translations_path(), here / "resources/tellwise/i18n/translations");
    EXPECT_EQ(get_styles_path(), here / "resources/tellwise/ui/frost/styles");
    EXPECT_EQ(get_assets_path(), here / "resources/assets");
    // Set after the earlier calls and still expected to count. The override replaces the resources
    // folder itself, so "models" follows it directly.
    env.set("TELLWISE_INTERNAL", "/opt/tellwise/_internal");
    EXPECT_EQ(get_resource_path("models"), "/opt/tellwise/_internal/models");
}
