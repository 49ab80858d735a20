// The zarnbake command line: what it refuses before it starts a bake of
// minutes, and the stamp it prints. Runs the built tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "output.h"
#include "test_support.h"

namespace {

ToolRun zarnbake(const std::string& arguments) { return run_zarnbake(arguments); }

class BakeCommandLine : public testing::Test {
protected:
    ScratchDir scratch;
};

TEST_F(BakeCommandLine, StampNamesAKnownPresetOrRefusesTheName)
{
    ToolRun run = zarnbake("--stamp draft");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, bake::version_stamp("draft") + "\n");
    run = zarnbake("--stamp");
    EXPECT_EQ(run.out, bake::version_stamp("default") + "\n");
    run = zarnbake("--stamp bogus");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zarnbake: unknown preset 'bogus' (draft, default or tiny)\n");
}

// Each refusal comes before the bake starts (whose first line is "zarnbake:
// baking the ..."), not after minutes of tracing at the first file written.
TEST_F(BakeCommandLine, OutputThatCannotTakeTheFilesIsRefusedBeforeBaking)
{
    write_file("a-file", "");
    struct Case {
        const char* output;
        const char* err;
    } cases[] = {
        {"a-file", "zarnbake: cannot use a-file as the output folder: Not a directory\n"},
        {"no/such/folder", "zarnbake: cannot create no/such/folder: No such file or directory\n"},
        // A folder that no one may write into, root included.
        {"/proc/self", "zarnbake: cannot write into /proc/self: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ToolRun run = zarnbake(std::string("--preset tiny --quiet --output ") + c.output);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find("baking the"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line:\n" << run.err;
    }
}

TEST_F(BakeCommandLine, OutputFolderCheckMakesNoFileOfItsOwn)
{
    make_dirs("out");
    std::string error;
    EXPECT_TRUE(bake::check_output_folder("out", error)) << error;
    EXPECT_EQ(system("test -z \"$(ls -A out)\""), 0) << "the probe file is removed";
}

}  // namespace
