/*
 * Drives write_file_atomically inside a fresh temporary folder per test and reads the outcome back
 * from disk. The tests cover replacement of a target whose parent folders do not exist yet, a
 * replacement that fails and must name its target, and a long list of byte pieces that must land
 * joined in order.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    TempDir t;
    write_file_atomically(t / "a/b/settings.yaml", "one\n");
    write_file_atomically(t / "a/b/settings.yaml", "two\n");
    EXPECT_EQ(read_file(t / "a/b/settings.yaml"), "two\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "a/b"), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndSaysWhich) {
    TempDir t;
    write_file(t / "f", "old");
    // The target is a non-empty folder: the rename must fail.
    write_file(t / "dir/x", "");
    try {
        write_file_atomically(t / "dir", "new");
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find((t / "dir").string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(t / "dir/x"), "");
    // f and dir are the two expected entries; a scratch file kept after the failed rename would
    // make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);  // no leftovers
}

TEST(AtomicFile, WritesThousandsOfPiecesInOrderIncludingEmptyOnes) {
    TempDir t;
    std::string expected;
    std::vector<std::string> texts;
    // i = 0, 7, 14 and so on give empty texts, and i = 8 gives eight times 'i'. i = 300 is empty
    // as well, because its length wraps to 0.
    for (int i = 0; i < 3000; ++i) texts.push_back(i % 7 == 0 ? "" : std::string(static_cast<std::size_t>(i % 300), 'a' + i % 26));
    std::vector<std::span<const std::byte>> pieces;
    for (const auto& s : texts) {
        // The spans borrow the strings' storage, so texts is filled before this loop and left
        // unchanged until the write is done.
        pieces.push_back(std::as_bytes(std::span<const char>(s)));
        expected += s;
    }
    write_file_atomically(t / "many", std::span<const std::span<const std::byte>>(pieces));
    EXPECT_EQ(read_file(t / "many"), expected);
}
