// The zarnbake command line: what it refuses before it starts a bake of
// minutes, and the stamp it prints. Runs the built tool.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "output.h"
#include "staged_output.h"
#include "test_support.h"

namespace {

ToolRun zarnbake(const std::string& arguments) { return run_zarnbake(arguments); }

class BakeCommandLine : public testing::Test {
protected:
    ScratchDir scratch;
};

// Arguments it does not take end with one line and exit 2, what they echo
// escaped and cut short; an option it does not know is followed by the usage.
TEST_F(BakeCommandLine, ArgumentsItDoesNotTakeEndWithOneLine)
{
    const std::string long_option = "--" + std::string(5000, 'x');
    const struct {
        std::string arguments;
        std::string line;
        bool usage_follows;
    } cases[] = {
        {"--bogus", "zarnbake: unknown option '--bogus'\n", true},
        {"\"$(printf 'red\\033[31m')\"", "zarnbake: unknown option 'red\\x1b[31m'\n", true},
        {long_option, "zarnbake: unknown option '" + long_option.substr(0, 64) + "... (5002 bytes)'\n", true},
        {"--preset \"$(printf '\\007')\"", "zarnbake: unknown preset '\\x07' (draft, default, final or tiny)\n", false},
        {"--threads 0", "zarnbake: --threads wants a number from 1 to 256, not '0'\n", false},
        {"--world", "zarnbake: --world needs a value\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.substr(0, 80));
        const ToolRun run = zarnbake(c.arguments);
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(run.err.substr(0, c.line.size()), c.line);
        const std::string rest = run.err.substr(c.line.size());
        if (c.usage_follows)
            EXPECT_EQ(rest.rfind("usage: zarnbake ", 0), 0u) << rest;
        else
            EXPECT_EQ(rest, "");
        EXPECT_EQ(run.out, "");
    }
}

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
    EXPECT_EQ(run.err, "zarnbake: unknown preset 'bogus' (draft, default, final or tiny)\n");
}

// Each refusal comes before the lighting starts (the stoppable baker would
// stop at its "lighting" step, and the plain one says "baking the ..." once
// the output is checked), not after minutes of tracing at the first file
// written. Rows with a prefix run the stoppable baker with it in a shell.
TEST_F(BakeCommandLine, OutputThatCannotTakeTheFilesIsRefusedBeforeBaking)
{
    write_file("a-file", "");
    make_dirs("stamp-folder/VERSION");
    make_dirs("mesh-folder/zarn.dat/inside");
    const std::string stoppable = "ZARNBAKE_STOP_AT=lighting " + binary_dir() + "/tests/zarnbake-stoppable";
    struct Case {
        const char* output;
        const char* err;  // the start of the one line
        std::string prefix = "";
        const char* extra = "";
    } cases[] = {
        {"a-file", "zarnbake: cannot use a-file as the output folder: Not a directory\n"},
        {"no/such/folder", "zarnbake: cannot create no/such/folder: No such file or directory\n"},
        // A folder that no one may write into, root included.
        {"/proc/self", "zarnbake: cannot write into /proc/self: "},
        {"stamp-folder", "zarnbake: cannot replace stamp-folder/VERSION: it is a folder\n"},
        {"mesh-folder", "zarnbake: cannot replace mesh-folder/zarn.dat: it is a folder\n"},
        {"out", "zarnbake: cannot load the font /no/such/font.ttf (package fonts-dejavu-core)\n",
         "ZARNBAKE_FONT=/no/such/font.ttf " + stoppable},
        // 6 MB take the font and the mesh but not the images of the world.
        {"small", "zarnbake: small has ", "mkdir -p small && unshare -m sh -c 'mount -t tmpfs -o size=6m tmpfs small && "
                                          "exec \"$0\" \"$@\"' " + binary_dir() + "/tools/bake/zarnbake"},
        {"''", "zarnbake: --output wants a name, not an empty one\n"},
        {"out", "zarnbake: --world wants a name, not an empty one\n", "", "--world ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + (" " + c.prefix));
        const std::string arguments = std::string("--preset tiny --quiet --output ") + c.output + " " + c.extra;
        ToolRun run;
        if (c.prefix.empty()) {
            run = zarnbake(arguments);
        } else {
            const int status = system((c.prefix + " " + arguments + " >out.txt 2>err.txt </dev/null").c_str());
            run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file("out.txt"), read_file("err.txt")};
        }
        if (std::string(c.output) == "small" && run.err.rfind("zarnbake: ", 0) != 0) {
            printf("no private tmpfs mount here (%s): the room check is left to the staged output's test\n",
                   chomp(run.err).c_str());
            continue;
        }
        EXPECT_EQ(run.status, std::string(c.err).find("empty") != std::string::npos ? 2 : 1);
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line:\n" << run.err;
    }
}

// A quiet bake prints nothing at all when it succeeds; a bake that is not
// quiet says what it bakes, shows its progress and ends with the summary.
TEST_F(BakeCommandLine, QuietMeansErrorsOnly)
{
    ToolRun run = zarnbake("--preset tiny --quiet --threads 2 --output out");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    run = zarnbake("--preset tiny --threads 2 --output out");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("zarnbake: baking the default world at the tiny preset into out/ on 2 threads\n", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("zarnbake summary: "), std::string::npos) << run.err;
}

// Opening the output folder checks it by making a file there: that probe is
// removed again.
TEST_F(BakeCommandLine, OutputFolderCheckMakesNoFileOfItsOwn)
{
    make_dirs("out");
    {
        StagedOutput output;
        std::string error;
        EXPECT_TRUE(output.open("out", {"VERSION"}, error)) << error;
    }
    EXPECT_EQ(system("test -z \"$(ls -A out)\""), 0) << "the probe file is removed";
}

}  // namespace
