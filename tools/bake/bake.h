// One bake from start to finish: the quality presets, the order of the stages,
// the files written to the output folder, and the summary of times and rays.
// main.cpp only parses the command line; tests call bake_world directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "default_world.h"
#include "font_atlas.h"
#include "mpi_job.h"
#include "world_desc.h"

namespace bake {

struct Preset {
    std::string name;
    AtlasDensity density;
    int direct_samples = 4;        // per light per texel
    int indirect_paths = 12;       // per texel
    int max_bounces = 8;
    int indirect_filter = 2;       // texels: indirect light is averaged over (2r + 1)^2
    int volume_size = 128;         // voxels along y and along z (33 slices along x)
    int volume_direct_samples = 8; // positions per voxel, one shadow ray per light each
    int volume_indirect_rays = 64; // per voxel
    int specular_width = 1024, specular_height = 1024, specular_samples = 4;
    int collision_width = 2048, collision_height = 1024, collision_samples = 2;  // samples per axis
    int ward_angles = 8, ward_light_samples = 32;
};

// "draft" (tests, under a minute), "default" (run.sh) and "tiny" (for checks
// that only need every stage to run). Returns false for an unknown name.
bool find_preset(const std::string& name, Preset& preset);
std::vector<std::string> preset_names();

struct BakeOptions {
    Preset preset;
    WorldDesc world;     // what to bake: the default world unless a world file says otherwise
    std::string stamp;   // VERSION's line; empty: version_stamp(preset.name)
    std::string output = "data";
    int threads = 2;
    bool progress = true;
    std::string font_file = FONT_FILE;  // the font the glyph atlas is rendered from
    // Told each step as it is reached: "checked" (the output folder taken and
    // checked, the font rendered), "staged <file>" after each file is written
    // under its temporary name, "lighting" before the lighting starts,
    // "replaced <file>" as each is renamed into place.
    std::function<void(const std::string& step)> step;
    // The ranks sharing the bake (none: this process alone). Every rank calls
    // bake_world with the same options; the root alone writes the files, draws
    // the progress and fills in the summary, the others only light. Each step
    // but "lighting" is the root's.
    const Job* job = nullptr;
};

struct BakeSummary {
    std::vector<std::pair<std::string, double>> stages;  // name, seconds
    std::vector<double> stage_cpu_seconds;  // this process's processor time in each stage
    uint64_t rays = 0;                // by the whole job
    std::vector<uint64_t> rank_rays;  // by each rank, in rank order
    // Each rank's processor time over the tracing stages (its threads', and
    // its waits for the others when MPI waits busily): on a machine where the
    // ranks have their cores to themselves, about the stages' wall time.
    std::vector<double> rank_cpu_seconds;
    // Of which each rank's tiles (the divided work) and its combining of the
    // ranks' results (its wait for the others included); the rest is the
    // work every rank does whole (Runner::tile_seconds).
    std::vector<double> rank_tile_seconds, rank_combine_seconds;
    bool under_mpi = false;  // the per-rank lines are printed, even for one rank
    double seconds = 0;          // whole bake
    double tracing_seconds = 0;  // the stages that trace rays
    uint64_t bytes = 0;  // written
    std::string world;   // one line: mesh and texture sizes
};

// Writes every file of the world into options.output (which must exist):
// font.hdr, zarn.dat, the 21 images, ward.dat and VERSION, each under a
// temporary name (staged_output.h), and only when all are written replaces
// the folder's files with them, VERSION last. A failure, before or during
// the writes, leaves the folder's old world as it was; the folder, the font
// and the room on the disk are checked before the lighting starts. In a job
// of several ranks every rank returns the same verdict and the reason of the
// first that failed ("rank R: " before a rank's other than the root's), and
// the root commits only once every rank has done its share.
bool bake_world(const BakeOptions& options, BakeSummary& summary, std::string& error);

// The summary as printed at the end of a bake.
std::string format_summary(const BakeSummary& summary);

}  // namespace bake
