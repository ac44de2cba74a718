/*
 * Checks that one lock file has at most one holder and that try_lock() tells a lock held elsewhere
 * from a failure, which leaves a reason in error(). Each test works in a temporary folder of its
 * own, and two lock objects in one process play the two holders.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace fs = std::filesystem;
using tellwise::platform::ExclusiveFileLock;
using tellwise::test::TempDir;
using Result = ExclusiveFileLock::Result;

TEST(ExclusiveFileLock, SecondHolderIsRefusedUntilFirstLetsGo) {
    TempDir t;
    const fs::path p = t / "sub/dir/app.lock";  // parent folders are created
    // Both objects live in the same process, so a lock that belongs to the process as a whole,
    // such as a classic fcntl() record lock, would not keep them apart.
    ExclusiveFileLock a, b;
    ASSERT_EQ(a.try_lock(p), Result::ACQUIRED) << a.error();
    EXPECT_EQ(b.try_lock(p), Result::HELD_ELSEWHERE);
    EXPECT_FALSE(b.locked());
    EXPECT_TRUE(a.unlock());
    EXPECT_EQ(b.try_lock(p), Result::ACQUIRED);
}

TEST(ExclusiveFileLock, DestructionReleases) {
    TempDir t;
    {
        // The block ends without unlock(), which leaves the release to the destructor.
        ExclusiveFileLock a;
        ASSERT_EQ(a.try_lock(t / "x.lock"), Result::ACQUIRED);
    }
    ExclusiveFileLock b;
    EXPECT_EQ(b.try_lock(t / "x.lock"), Result::ACQUIRED);
}

TEST(ExclusiveFileLock, PlantedSymlinkIsNotFollowed) {
    TempDir t;
    tellwise::test::write_file(t / "victim.txt", "precious");
    // The target exists and is writable, so following the link would succeed; the refusal has to
    // come from the link itself.
    fs::create_symlink(t / "victim.txt", t / "app.lock");
    ExclusiveFileLock a;
    EXPECT_EQ(a.try_lock(t / "app.lock"), Result::FAILED);
    EXPECT_FALSE(a.error().empty());
    EXPECT_EQ(tellwise::test::read_file(t / "victim.txt"), "precious");
}

TEST(ExclusiveFileLock, FileOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempDir t;
    tellwise::test::write_file(t / "app.lock", "");
    // Root could open this file regardless of its permissions, so only a check of the owner can
    // refuse it.
    ASSERT_EQ(chown((t / "app.lock").c_str(), 65534, 65534), 0);
    ExclusiveFileLock a;
    EXPECT_EQ(a.try_lock(t / "app.lock"), Result::FAILED);
    EXPECT_NE(a.error().find("owned by this user"), std::string::npos) << a.error();
}

TEST(ExclusiveFileLock, UncreatableFolderFails) {
    TempDir t;
    tellwise::test::write_file(t / "file", "");
    ExclusiveFileLock a;
    // A regular file stands where the parent folder would have to be, so creating the folder can't
    // succeed.
    EXPECT_EQ(a.try_lock(t / "file/app.lock"), Result::FAILED);
    EXPECT_FALSE(a.error().empty());
}
