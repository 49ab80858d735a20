// A re-bake replaces the world in its output folder all at once or not at
// all: the staged output set on its own (order of the renames, the seal last,
// a folder in the way, a second writer, leftovers), and the built baker
// interrupted at chosen steps of a re-bake (zarnbake-stoppable stops there
// for good, so no timing is involved), after which the old world must be
// byte-identical and load in the viewer's loaders.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "staged_output.h"
#include "test_support.h"
#include "world_format.h"
#include "zarn.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> leftovers(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.rfind(".zarnbake-", 0) == 0 || name.find(".partial") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

class StagedFiles : public testing::Test {
protected:
    void SetUp() override
    {
        make_dirs("out");
        write_file("out/a", "old a");
        write_file("out/b", "old b");
        write_file("out/VERSION", "old\n");
    }
    ScratchDir scratch;
};

// Nothing is touched while files are staged; on commit the seal disappears
// before the first file is replaced and comes back after the last.
TEST_F(StagedFiles, CommitReplacesEveryFileWithTheSealLast)
{
    const auto before = folder_contents("out");
    StagedOutput out;
    std::string error;
    ASSERT_TRUE(out.open("out", {"a", "b", "VERSION"}, error)) << error;
    ASSERT_TRUE(out.stage("VERSION", "new\n", error)) << error;
    ASSERT_TRUE(out.stage("a", "new a", error)) << error;
    ASSERT_TRUE(out.stage("b", "new b", error)) << error;
    auto visible = folder_contents("out");
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(visible[name], bytes) << name << " was touched before the commit";

    std::vector<std::string> order;
    ASSERT_TRUE(out.commit("VERSION", error, [&](const std::string& name) {
        order.push_back(name);
        if (name != "VERSION") {
            EXPECT_FALSE(fs::exists("out/VERSION")) << "a seal while " << name << " is replaced";
        }
    })) << error;
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "VERSION"}));
    EXPECT_EQ(folder_contents("out"), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "new b"}, {"VERSION", "new\n"}}));
}

// A set given up (a failed bake, an object destroyed before commit) removes
// its files; a write that fails removes its own.
TEST_F(StagedFiles, AbandonedOrFailedSetLeavesTheFolderAsItWas)
{
    const auto before = folder_contents("out");
    std::string error;
    {
        StagedOutput out;
        ASSERT_TRUE(out.open("out", {"a", "b", "VERSION"}, error)) << error;
        ASSERT_TRUE(out.stage("a", "new a", error)) << error;
        EXPECT_FALSE(out.commit("VERSION", error)) << "the seal was never staged";
    }
    EXPECT_EQ(folder_contents("out"), before);
    {
        StagedOutput out;
        ASSERT_TRUE(out.open("out", {"a", "b", "VERSION"}, error)) << error;
        ASSERT_TRUE(out.stage("a", "new a", error)) << error;
        make_dirs("out/" + staged_name("b"));  // the temporary name is taken
        EXPECT_FALSE(out.stage("b", "new b", error));
        EXPECT_EQ(error, "cannot write out/b: Is a directory");
        fs::remove("out/" + staged_name("b"));
    }
    EXPECT_EQ(folder_contents("out"), before);
}

TEST_F(StagedFiles, OpenRefusesWhatCannotBeReplacedOrIsBusy)
{
    StagedOutput first;
    std::string error;
    ASSERT_TRUE(first.open("out", {"a"}, error)) << error;
    StagedOutput second;
    EXPECT_FALSE(second.open("out", {"a"}, error));
    EXPECT_EQ(error, "another zarnbake is writing into out; wait for it to end");

    StagedOutput elsewhere;
    make_dirs("other/VERSION");
    EXPECT_FALSE(elsewhere.open("other", {"a", "VERSION"}, error));
    EXPECT_EQ(error, "cannot replace other/VERSION: it is a folder");
    fs::remove("other/VERSION");
    make_dirs("other/" + staged_name("a"));
    StagedOutput again;
    EXPECT_FALSE(again.open("other", {"a", "VERSION"}, error));
    EXPECT_EQ(error, "cannot replace other/" + staged_name("a") + ": it is a folder");
}

// What a writer killed outright leaves (its staged files, a write probe, the
// ".partial" files of earlier bakers) is removed by the next; other files and
// folders are not.
TEST_F(StagedFiles, NextWriterRemovesLeftoversOnly)
{
    write_file("out/" + staged_name("a"), "half");
    write_file("out/.zarnbake-probe-x1y2z3", "");
    write_file("out/b.partial", "half");
    write_file("out/notes.partial", "the user's");
    write_file("out/.hidden", "the user's");
    make_dirs("out/" + staged_name("dir"));
    StagedOutput out;
    std::string error;
    ASSERT_TRUE(out.open("out", {"a", "b", "VERSION"}, error)) << error;
    auto left = folder_contents("out");
    EXPECT_EQ(left.count(staged_name("a")), 0u);
    EXPECT_EQ(left.count(".zarnbake-probe-x1y2z3"), 0u);
    EXPECT_EQ(left.count("b.partial"), 0u);
    EXPECT_EQ(left["notes.partial"], "the user's");
    EXPECT_EQ(left[".hidden"], "the user's");
    EXPECT_EQ(left[staged_name("dir")], "<folder>");
}

TEST_F(StagedFiles, RoomIsComparedWithTheFreeBlocks)
{
    StagedOutput out;
    std::string error;
    ASSERT_TRUE(out.open("out", {"a"}, error)) << error;
    EXPECT_TRUE(out.check_room(1000, 3, error)) << error;
    EXPECT_FALSE(out.check_room(uint64_t(1) << 62, 3, error));
    EXPECT_EQ(error.rfind("out has ", 0), 0u) << error;
    EXPECT_NE(error.find(" free, less than the 4611686018427.4 MB the new files take (the old ones stay"),
              std::string::npos)
        << error;
}

// ---------------------------------------------------------------------------
// The built baker over a good world.

// zarnbake-stoppable run in the working directory, stderr to a file, told to
// stop for good at step.
class StoppedBake {
public:
    StoppedBake(const std::string& step, const std::vector<std::string>& arguments)
    {
        fs::remove("stopped-err.txt");
        std::vector<std::string> args = {binary_dir() + "/tests/zarnbake-stoppable"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("ZARNBAKE_STOP_AT", step.c_str(), 1);
            freopen("/dev/null", "w", stdout);
            freopen("stopped-err.txt", "w", stderr);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~StoppedBake()
    {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Waits for the stop line; false if the baker ended first.
    bool wait_for_stop()
    {
        for (;;) {
            if (fs::exists("stopped-err.txt") && read_file("stopped-err.txt").find("stopped at") != std::string::npos)
                return true;
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                ended_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Sends sig and waits for the end; the signal that ended it (0: an exit).
    int end_with(int sig)
    {
        kill(pid_, sig);
        waitpid(pid_, &status_, 0);
        ended_ = true;
        return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    }
    std::string err() const { return read_file("stopped-err.txt"); }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Loads data/ as the viewer does: stamp, mesh, every image and their sizes.
void expect_loadable()
{
    EXPECT_NO_THROW(check_world_stamp());
    const std::string bytes = read_file("data/zarn.dat");
    MeshArrays mesh;
    EXPECT_EQ(parse_mesh(bytes.data(), bytes.size(), &mesh), "");
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(load_lighting_images());
    testing::internal::GetCapturedStdout();
    EXPECT_NO_THROW(check_lighting_image_sizes());
    release_lighting_images();
}

const std::vector<std::string> REBAKE = {"--world", "other.toml", "--preset", "tiny", "--quiet", "--threads", "2",
                                          "--output", "data"};

class Rebake : public testing::Test {
protected:
    void SetUp() override
    {
        const ToolRun run = run_zarnbake("--preset tiny --quiet --threads 2 --output data");
        ASSERT_EQ(run.status, 0) << run.err;
        // Another world, so that a mix of the two would show.
        write_file("other.toml", "seed = 7\n[islands]\ncount = 3\n");
        good = folder_contents("data");
    }
    ScratchDir scratch;
    std::map<std::string, std::string> good;
};

// Stopped before the lighting, in the middle of the staged files or with all
// of them written, then interrupted: SIGINT and SIGTERM end the baker with
// its line and no file of its own left; SIGKILL leaves its staged files,
// which the viewer never reads. Either way the old world is as it was.
TEST_F(Rebake, InterruptedRebakeLeavesTheOldWorldAsItWas)
{
    const char* steps[] = {"checked", "lighting", "staged direct-all.hdr", "staged VERSION"};
    for (const char* step : steps)
        for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string(step) + ", " + strsignal(sig));
            StoppedBake bake(step, REBAKE);
            ASSERT_TRUE(bake.wait_for_stop()) << bake.err();
            EXPECT_EQ(bake.end_with(sig), sig);
            if (sig == SIGKILL) {
                auto now = folder_contents("data");
                for (const auto& [name, bytes] : good)
                    EXPECT_TRUE(now[name] == bytes) << name << " changed";
            } else {
                EXPECT_EQ(bake.err(), "zarnbake: stopped at " + std::string(step) +
                                          "\nzarnbake: interrupted; data keeps the files it had\n");
                EXPECT_TRUE(folder_contents("data") == good) << "files changed, or left behind";
            }
        }
    EXPECT_FALSE(leftovers("data").empty()) << "the SIGKILL cases leave staged files";
    expect_loadable();

    // The next bake takes the leftovers away and completes the new world.
    const ToolRun run = run_zarnbake("--world other.toml --preset tiny --quiet --threads 2 --output data");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(leftovers("data"), std::vector<std::string>{});
    EXPECT_NE(read_file("data/VERSION"), good["VERSION"]);
    EXPECT_NE(read_file("data/zarn.dat"), good["zarn.dat"]);
    expect_loadable();
}

// Killed between two renames, the folder mixes two worlds: it has no stamp,
// so the viewer refuses it and run.sh bakes again, and the next bake cleans
// up and completes.
TEST_F(Rebake, KilledBetweenRenamesLeavesNoStampUntilTheNextBake)
{
    StoppedBake bake("replaced zarn.dat", REBAKE);
    ASSERT_TRUE(bake.wait_for_stop()) << bake.err();
    EXPECT_EQ(bake.end_with(SIGKILL), SIGKILL);
    EXPECT_FALSE(fs::exists("data/VERSION"));
    EXPECT_NE(read_file("data/zarn.dat"), good["zarn.dat"]);
    EXPECT_THROW(check_world_stamp(), DataError);

    const ToolRun run = run_zarnbake("--world other.toml --preset tiny --quiet --threads 2 --output data");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(leftovers("data"), std::vector<std::string>{});
    expect_loadable();
}

// A write that fails (here a file size limit, as a full disk would) ends
// the bake with its line and leaves the old world.
TEST_F(Rebake, FailedWriteLeavesTheOldWorld)
{
    const int status = system(("ulimit -f 2048 && " + binary_dir() +
                               "/tools/bake/zarnbake --world other.toml --preset tiny --quiet --threads 2 --output data "
                               "2>err.txt")
                                  .c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(read_file("err.txt"), "zarnbake: cannot write data/zarn.dat: File too large\n");
    EXPECT_TRUE(folder_contents("data") == good);
    expect_loadable();
}

}  // namespace
