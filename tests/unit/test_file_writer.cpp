// Whole-file writes through a temporary name: a file is there complete or not
// at all, whatever goes wrong while it is written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "file_writer.h"
#include "test_support.h"

namespace {

class ReplaceFile : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ScratchDir scratch;
};

TEST_F(ReplaceFile, WritesTheWholeFileAndLeavesNoTemporaryOne)
{
    std::string error;
    ASSERT_TRUE(replace_file("world.dat", std::string(100000, 'w'), error)) << error;
    EXPECT_EQ(read_file("world.dat"), std::string(100000, 'w'));
    ASSERT_TRUE(replace_file("world.dat", "new", error)) << error;
    EXPECT_EQ(read_file("world.dat"), "new");
    EXPECT_FALSE(std::filesystem::exists("world.dat.partial"));
}

TEST_F(ReplaceFile, AFolderInTheWayIsReportedAndNothingIsLeft)
{
    make_dirs("world.dat");
    std::string error;
    EXPECT_FALSE(replace_file("world.dat", "bytes", error));
    EXPECT_EQ(error, "cannot write world.dat: Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory("world.dat"));
    EXPECT_FALSE(std::filesystem::exists("world.dat.partial"));
    EXPECT_FALSE(replace_file("missing/world.dat", "bytes", error));
    EXPECT_EQ(error, "cannot write missing/world.dat: No such file or directory");
}

// Writes a megabyte over world.dat under a file size limit of 4 kB, as a full
// disk would stop it; exits 0 when the write failed and world.dat is as it was
// with no partial file beside it. The reason goes to stderr.
[[noreturn]] void write_past_the_size_limit()
{
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    const bool written = replace_file("world.dat", std::string(1 << 20, 'n'), error);
    const bool kept = read_file("world.dat") == "old" && !std::filesystem::exists("world.dat.partial");
    fprintf(stderr, "%s\n", error.c_str());
    exit(!written && kept ? 0 : 1);
}

// A write that fails half-way keeps the file as it was and leaves no partial
// one behind.
TEST_F(ReplaceFile, AWriteThatFailsHalfWayKeepsTheOldFile)
{
    write_file("world.dat", "old");
    EXPECT_EXIT(write_past_the_size_limit(), testing::ExitedWithCode(0), "cannot write world.dat: File too large");
}

}  // namespace
