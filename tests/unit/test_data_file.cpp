// Looking at a file before reading it: the one line that says why a file did
// not open, with the hint when the viewer's folders are not where it started,
// and the refusal of anything but a regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "data_file.h"
#include "test_support.h"

namespace {

class DataFile : public testing::Test {
protected:
    ScratchDir scratch;
    const std::string here = scratch.path();
};

TEST_F(DataFile, UnopenedFileIsNamedWithTheSystemsReason)
{
    make_dirs("data");
    write_file("data/ward.dat", "");
    // Root opens any file, so the reason is given as the open would report it.
    EXPECT_EQ(unopened_reason("data/zarn.dat", EACCES), "data/zarn.dat: Permission denied");
    EXPECT_EQ(unopened_reason("data/zarn.dat", ENOENT), "data/zarn.dat: No such file or directory");
    ASSERT_EQ(symlink("elsewhere.dat", "data/zarn.dat"), 0);
    EXPECT_EQ(unopened_reason("data/zarn.dat", ENOENT),
              "data/zarn.dat: No such file or directory (a link to a missing file)");
    EXPECT_EQ(unopened_reason("plain.glsl", ENOENT), "plain.glsl: No such file or directory");
}

TEST_F(DataFile, MissingOrEmptyFolderAddsWhereToStart)
{
    const std::string world = "run ./run.sh from the repository root, which bakes the world, or bake one with "
                              "zarnbake --output data";
    EXPECT_EQ(unopened_reason("data/zarn.dat", ENOENT),
              "data/zarn.dat: No such file or directory; data/ is missing in " + here + ": " + world);
    make_dirs("data");
    EXPECT_EQ(unopened_reason("data/font.hdr", ENOENT),
              "data/font.hdr: No such file or directory; data/ is empty in " + here + ": " + world);
    EXPECT_EQ(unopened_reason("shaders/zarn.glsl", ENOENT),
              "shaders/zarn.glsl: No such file or directory; shaders/ is missing in " + here +
                  ": start zarngl from the repository root, or with ./run.sh");
}

TEST_F(DataFile, OnlyRegularFilesPass)
{
    write_file("file", "x");
    EXPECT_NO_THROW(require_regular_file("file"));
    EXPECT_NO_THROW(require_regular_file("missing")) << "left to the open, which says why";
    make_dirs("folder");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(symlink("folder", "link"), 0);
    const std::pair<const char*, const char*> refused[] = {
        {"folder", "folder: is a directory, not a regular file"},
        {"fifo", "fifo: is a FIFO, not a regular file"},
        {"link", "link: is a directory, not a regular file"},
        {"/dev/null", "/dev/null: is a character device, not a regular file"},
    };
    for (const auto& [path, reason] : refused) {
        try {
            require_regular_file(path);
            ADD_FAILURE() << path << " passed";
        } catch (const DataError& error) {
            EXPECT_STREQ(error.what(), reason);
        }
    }
}

}  // namespace
