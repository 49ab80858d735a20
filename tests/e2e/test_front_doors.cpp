// Every command a user starts answers --help and -h with its usage and exit 0,
// needing no display and building or installing nothing first, and refuses an
// option it does not take with one line naming it, the usage and exit 2. The
// viewer, which has no options of its own, still lets GLUT take GLUT's; and
// run.sh finds a world file named from the caller's folder or the repository.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "viewer_process.h"

namespace {

struct FrontDoor {
    const char* name;
    std::string path;
    const char* usage;  // how its usage line starts
    bool refuses_unknown_options = true;
};

std::vector<FrontDoor> front_doors()
{
    const std::string build = binary_dir(), source = source_dir();
    return {
        {"zarngl", build + "/zarngl", "usage: zarngl "},
        {"zarnsnap", build + "/tools/snapshot/zarnsnap", "usage: zarnsnap "},
        {"zarnalias", build + "/tools/alias/zarnalias", "usage: zarnalias "},
        {"zarnref", build + "/tools/ref/zarnref", "usage: zarnref "},
        {"zarnbake", build + "/tools/bake/zarnbake", "usage: zarnbake "},
        {"run.sh", source + "/run.sh", "usage: ./run.sh "},
        {"soak.sh", source + "/soak.sh", "usage: ./soak.sh "},
        {"flight.sh", source + "/scripts/flight.sh", "usage: scripts/flight.sh "},
        {"bench.sh", source + "/bench.sh", "usage: ./bench.sh"},
        // Its other options are ctest's, so it has no unknown one.
        {"test.sh", source + "/test.sh", "usage: ./test.sh ", false},
    };
}

const FrontDoor& front_door(const std::string& name)
{
    static const std::vector<FrontDoor> doors = front_doors();
    for (const FrontDoor& door : doors)
        if (door.name == name)
            return door;
    throw std::invalid_argument("no front door " + name);
}

class FrontDoors : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        // The scripts get a PATH of a shell, cat and dirname alone: a script
        // that went on to install packages or build before answering would
        // fail there.
        make_dirs("bin");
        for (const char* tool : {"bash", "cat", "dirname"})
            std::filesystem::create_symlink(on_path(tool), std::string("bin/") + tool);
    }

    // Where the tool is on this process's PATH.
    static std::string on_path(const std::string& tool)
    {
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        for (size_t start = 0; start <= path.size();) {
            size_t end = path.find(':', start);
            if (end == std::string::npos)
                end = path.size();
            const std::string candidate = path.substr(start, end - start) + "/" + tool;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        throw std::runtime_error(tool + " is not on the PATH");
    }

    // Runs the command line in the scratch folder with no input; its exit
    // status (-1 if it did not exit) and what it wrote.
    static ToolRun run(const std::string& command)
    {
        const int status = system((command + " >out.txt 2>err.txt </dev/null").c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file("out.txt"), read_file("err.txt")};
    }
    static std::string with_bare_path(const FrontDoor& door)
    {
        return "env -u DISPLAY PATH=" + std::filesystem::current_path().string() + "/bin " + door.path;
    }

    ScratchDir scratch;
    static std::unique_ptr<XServer> server;
};
std::unique_ptr<XServer> FrontDoors::server;

TEST_F(FrontDoors, HelpPrintsTheUsageAndExitsZeroWithNoDisplay)
{
    for (const FrontDoor& door : front_doors())
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(door.name) + " " + option);
            const ToolRun r = run(with_bare_path(door) + " " + option);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind(door.usage, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    // The viewer's help lists its keys too.
    const ToolRun viewer = run(with_bare_path(front_door("zarngl")) + " --help");
    for (const char* key : {"Up / Down", "Left / Right", "Page Up / Page Down", "mouse", "Esc", "4  5  6"})
        EXPECT_NE(viewer.out.find(key), std::string::npos) << key;
}

TEST_F(FrontDoors, AnOptionNotTakenIsNamedOnOneLineBeforeTheUsageAndExitsTwo)
{
    for (const FrontDoor& door : front_doors())
        for (const char* option : {"--bogus", "-q"}) {
            if (!door.refuses_unknown_options)
                continue;
            SCOPED_TRACE(std::string(door.name) + " " + option);
            // On a display: the viewer judges its arguments once GLUT has taken its own.
            const ToolRun r = run("DISPLAY=" + server->display() + " PATH=" +
                                  std::filesystem::current_path().string() + "/bin " + door.path + " " + option);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.out, "");
            const std::vector<std::string> lines = lines_of(r.err);
            ASSERT_GE(lines.size(), 2u) << r.err;
            EXPECT_NE(lines[0].find(option), std::string::npos) << lines[0];
            EXPECT_EQ(lines[1].rfind(door.usage, 0), 0u) << r.err;
        }
}

TEST_F(FrontDoors, RunFindsAWorldFileFromTheCallersFolderThenFromTheRepository)
{
    // The scratch folder is the caller's. A world found goes on to the next
    // step, installing packages, which the bare PATH stops at once; a world
    // not found stops before it.
    write_file("my.toml", "seed = 1\n");
    make_dirs("a-folder.toml");
    const std::string run_sh = with_bare_path(front_door("run.sh"));
    const std::string here = std::filesystem::current_path().string();
    for (const std::string& world : std::vector<std::string>{"my.toml", "./my.toml", here + "/my.toml",
                                     "worlds/default.toml"}) {
        SCOPED_TRACE(world);
        const ToolRun r = run(run_sh + " " + world);
        EXPECT_EQ(r.err.find("no world file"), std::string::npos) << r.err;
        // scripts/deps.sh, finding none of its tools, takes every package for missing.
        EXPECT_NE(r.err.find("\nInstalling "), std::string::npos) << r.err;
    }
    for (const char* world : {"missing.toml", "a-folder.toml", "worlds/missing.toml"}) {
        SCOPED_TRACE(world);
        const ToolRun r = run(run_sh + " " + world);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("zarngl: no world file ") + world + " (the shipped ones are in worlds/)\n");
    }
}

TEST_F(FrontDoors, TheViewerLeavesGlutItsOwnOptionsAndRefusesWhatIsLeft)
{
    const std::string viewer = "DISPLAY=" + server->display() + " " + binary_dir() + "/zarngl ";
    // GLUT's options are taken: the viewer goes on to load the world, which
    // this empty folder lacks (the missing file ends it at its assertion).
    for (const std::string& options : {std::string("-sync"), std::string("-iconic -gldebug"),
                                       std::string("-geometry 640x360+10+10"), "-display " + server->display()}) {
        SCOPED_TRACE(options);
        const ToolRun r = run(viewer + options);
        EXPECT_EQ(r.out.rfind("Loading ", 0), 0u) << r.out << r.err;
        EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    }
    // What GLUT leaves is the viewer's to refuse, wherever it stands.
    for (const char* options : {"-sync --bogus", "world.toml", "-iconic data"}) {
        SCOPED_TRACE(options);
        const ToolRun r = run(viewer + options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string left = std::string(options).substr(std::string(options).rfind(' ') + 1);
        EXPECT_EQ(r.err.rfind("zarngl: unknown argument '" + left + "'\nusage: zarngl ", 0), 0u) << r.err;
    }
}

}  // namespace
