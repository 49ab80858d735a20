// The draft world (see draft_world.h).
#include "draft_world.h"

#include <cstdlib>
#include <filesystem>

#include "files.h"

// Has zarnbake write its draft stamp to stamp.txt in the working directory, then compares it with
// the shared world's VERSION. Equal stamps make data a link into the build folder; otherwise
// zarnbake bakes into data here.
std::string provide_draft_world()
{
    const std::string zarnbake = binary_dir() + "/tools/bake/zarnbake";
    const std::string world = binary_dir() + "/draft-world";
    const std::string stamp_command = zarnbake + " --stamp draft > stamp.txt";
    if (std::system(stamp_command.c_str()) != 0)
        return "failed: " + stamp_command;
    // The existence test comes first because read_file throws on a missing file.
    if (std::filesystem::exists(world + "/VERSION") &&
        chomp(read_file(world + "/VERSION")) == chomp(read_file("stamp.txt"))) {
        std::filesystem::create_directory_symlink(world, "data");
        return "";
    }
    const std::string bake = zarnbake + " --preset draft --output data --quiet";
    return std::system(bake.c_str()) == 0 ? "" : "failed: " + bake;
}
