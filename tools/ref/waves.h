// The viewer's sea waves on the CPU: the slopes of the four wave grids at one
// wave time, worked out from the same spectrum (src/ocean.h's fill_spectrum,
// with the half-float rounding of its texture) and the same time evolution as
// the GPU's init pass (shaders/init.glsl), transformed with FFTW. Gives the
// reference renderer the normals the viewer's ocean has at that time, at full
// resolution (each grid's finest level, bilinear as the GL reads it). The
// stretched coordinates around the axis are those of shaders/zarn.glsl.
#pragma once

#include <array>
#include <vector>

#include "vec.h"

namespace ref {

class SeaWaves {
public:
    // The waves at time seconds (the viewer's clock; 0 is its first frame).
    explicit SeaWaves(double seconds);

    // Slopes (dh/dx along the axis, dh/dy around it) of the sea at the world
    // point p (km), summed over the four grids.
    std::array<float, 2> slopes(bake::Vec3 p) const;
    // The unit normal of the water at the sea point p, as shaders/zarn.glsl's
    // sea_radiance builds it from the slopes.
    bake::Vec3 normal(bake::Vec3 p) const;
    // The slopes of grid g (0 = the coarsest) at (u, v) in periods of that
    // grid, read as the GL reads level 0 of the waves texture.
    std::array<float, 2> grid_slopes(int g, double u, double v) const;
    // Mean of dh/dx^2 + dh/dy^2 over the grid's period (all four grids summed).
    double slope_variance() const;

private:
    // Per grid, 256 x 256 texels of (dh/dx, dh/dy), row y = around, column x = along.
    std::array<std::vector<float>, 4> slopes_;
};

}  // namespace ref
