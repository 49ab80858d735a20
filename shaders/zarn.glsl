// The scene program: lights the world, once per pixel, in a pass over the
// screen after the mesh's draw (shaders/surface.glsl) has left each pixel's
// depth, lightmap coordinates and whether it is sea. Surfaces show the diffuse
// lightmap sum; the light of the hazy air between the camera and each surface
// comes from shaders/haze.glsl's integral of the scattering volume, at half
// resolution; the sea adds the glossy reflection of
// the light sources from the ward table and the mirror reflection of the world
// from the cylindrical specular map with the haze's light along the reflected
// ray, both through the FFT waves' normals and
// water's Fresnel factor. The result goes through a film-like tone curve and
// gamma; shaders/resolve.glsl then puts it on screen with multisampled edges,
// for which this program leaves the surface's depth code in alpha.
//
// One file for both stages (the Program builder prefixes _VERTEX_ or _FRAGMENT_
// and no version line, then the prelude and shaders/common.glsl: GLSL 1.10
// with the array texture, EXT_gpu_shader4 and multisample texture
// extensions). The C++ side owns the textures, their units
// and the uniform values; the data files' layouts this shader reads are those
// the world baker writes (docs/data.md).
//
// Built twice: whole for the sea's pixels, and with _LAND_ defined, without
// the sea's code, for the land's. On Mesa's software rasteriser (llvmpipe)
// both sides of every branch run for every fragment, so one program would
// make each land pixel pay for the sea; shaders/classify.glsl marks which
// pixels each variant lights. A pixel costs about what its texture reads
// cost. Lighting the screen's pixels once each, rather than the mesh's
// fragments (which the rasteriser shades in whole 4 x 4 blocks however little
// of them a small triangle covers), is what keeps this affordable. Work that
// is the same for the whole frame is done per vertex and passed flat, and the
// waves are read once per grid.
//
// Units: world positions in km; radiances in the baker's units; sea positions
// for the waves in metres.

// The lightmap and the waves are read through the lighting's own sampler
// objects at levels this shader chooses: both textures have anisotropic
// filtering turned on, which llvmpipe makes ten times slower for the lightmap
// and minutes per frame for the finer wave grids.

uniform vec3 worldCamera;
uniform vec4 gridSizes;  // wave grid sizes in metres, coarsest first
uniform sampler2D diffuseSampler;
uniform sampler2D specularSampler;
uniform sampler2DArray wavesSampler;
#ifdef _LAND_
uniform sampler2D detailSampler;  // see surface_detail below
#endif

// From the camera towards the pixel, not normalised.
varying vec3 viewDirection;
// The same for every vertex: terms of the camera, the wave grids and the
// textures' sizes, worked out per vertex rather than per fragment.
flat varying float cameraAngle;          // the camera's angle around the axis
flat varying vec4 cameraPhase12;         // the camera's place within a period of grids 1 and 2, in periods
flat varying vec4 cameraPhase34;         // ... and of grids 3 and 4
flat varying vec4 gridLevelBias;         // the waves' level is log2(footprint in metres) + this
flat varying vec4 gridSlopeVariances;    // <(dh/dx)^2 + (dh/dy)^2> of each grid
flat varying vec2 lightmapSize;          // texels
flat varying float specularTexel;        // km: a specular map texel's side (see reflected_world)
#ifdef _LAND_
flat varying float detailSize;           // texels across the detail texture's tile
#endif
// The change of viewDirection from one pixel to the next, across and up.
flat varying vec3 rayStepX;
flat varying vec3 rayStepY;

// The sea's plane coordinate around the axis is stretched so that the
// circumference holds SEA_PERIODS_AROUND periods of the coarsest grid. The
// waves texture is WAVES_TEXELS a side per grid period, with its mip chain
// down to 1 x 1 at level WAVES_TOP_LEVEL. Reflected rays pick the specular
// map on the cylinder of SPECULAR_LOOKUP_RADIUS_KM. (All the prelude's.)
// Levels finer than the one read whose waves count as hidden (see grid_slopes).
const float HIDDEN_LEVELS = 2.0;

#ifdef _VERTEX_

// From the camera to the screen's corners (-1, -1), (1, -1), (-1, 1), (1, 1)
// at one unit of w (src/zarn.h's view_corner_directions).
uniform vec3 viewCorners[4];
uniform vec2 screenSize;  // pixels

void main()
{
    // A rectangle over the whole screen, corners at -1 and 1. Points of the
    // world at one depth in front of the camera are an affine function of the
    // screen position, so their directions from the camera interpolate exactly.
    gl_Position = full_screen_position();
    viewDirection = viewCorners[int(gl_Vertex.x > 0.0) + 2 * int(gl_Vertex.y > 0.0)];
    rayStepX = (viewCorners[1] - viewCorners[0]) / screenSize.x;
    rayStepY = (viewCorners[2] - viewCorners[0]) / screenSize.y;

    cameraAngle = atan(worldCamera.z, worldCamera.y);
    vec2 camera = vec2(worldCamera.x * 1000.0, cameraAngle * (SEA_PERIODS_AROUND * gridSizes.x / TWO_PI));
    cameraPhase12 = fract(vec4(camera / gridSizes.x, camera / gridSizes.y));
    cameraPhase34 = fract(vec4(camera / gridSizes.z, camera / gridSizes.w));
    gridLevelBias = log2(float(WAVES_TEXELS) / gridSizes);
    // The mean of layer 3, which the ocean's init pass fills with
    // 65536 k^2 |H|^2 per wave vector: each grid's slope variance.
    gridSlopeVariances = texelFetch2DArray(wavesSampler, ivec3(0, 0, 3), int(WAVES_TOP_LEVEL));
    lightmapSize = vec2(textureSize2D(diffuseSampler, 0));
    // The geometric mean of a texel's length along the axis and around it.
    vec2 specularSize = vec2(textureSize2D(specularSampler, 0));
    specularTexel = sqrt(2.0 * HALF_LENGTH_KM * TWO_PI * SPECULAR_LOOKUP_RADIUS_KM / (specularSize.x * specularSize.y));
#ifdef _LAND_
    detailSize = float(textureSize2D(detailSampler, 0).x);
#endif
}

#endif

#ifdef _FRAGMENT_

uniform float exposure;
// Per sample, from the surface pass: depth in front of the camera, lightmap
// coordinates and sea or land, encoded as shaders/surface.glsl says.
uniform sampler2DMS surfaceSampler;
// The haze's in-scattered radiance at half the screen's resolution, with its
// surfaces' depth codes in alpha (shaders/haze.glsl); its filters are
// nearest, as pixel_haze's lookups need.
uniform sampler2D hazeSampler;
uniform sampler2DArray wardSampler;  // one layer per position, see reflected_sources
uniform vec3 lightingOptions;  // (single light, direct specular on, indirect specular on)
// The light of every scattering path, whichever of them the view's own
// scattering volume holds: the haze seen in the sea's reflection is part of
// the reflected light, on and off with it alone.
uniform sampler3D reflectedHazeSampler;
// Pieces of the reflected ray's haze integral, one read of the volume each,
// and the volume's level they read (see reflected_haze).
const int REFLECTED_HAZE_STEPS = 2;
const float REFLECTED_HAZE_LEVEL = 2.0;

// The world's haze extinction per km (data/haze.txt), all of it scattering
// (no absorption); 0 is clear air.
uniform float hazeExtinction;
// The ward table spans the sea band, within SEA_HALF_WIDTH_KM of
// the middle along the axis.
// Water seen from air: Fresnel reflectance at normal incidence, ((1.33 - 1) / (1.33 + 1))^2.
const float WATER_F0 = 0.0201;

// The haze's weight for a path of len km whose transmittance is
// exp(-sigma len): the integral of exp(-sigma s) over it, so that light
// scattered with the same radiance J all along the path arrives as J times
// this weight. Through thin or no haze, where 1 - transmittance cancels to
// nothing, its series.
float haze_weight(float len, float transmittance)
{
    float x = hazeExtinction * len;
    return x > 1e-3 ? (1.0 - transmittance) / hazeExtinction : len * (1.0 - 0.5 * x);
}

// The mean radiance that the haze scatters towards the camera along this
// pixel's ray (see shaders/haze.glsl), to the surface at depth code code,
// from shaders/haze.glsl's half-resolution picture. Of the (up to) four haze
// pixels around this one, those whose surfaces lie at about this distance
// count: a ray past a tower's edge to the far side must not take the tower's
// short path's haze, nor the reverse. A pixel at even coordinates is one the
// haze pass integrated itself, and gets that value back unchanged.
vec3 pixel_haze(float code)
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 base = pixel / 2;
    ivec2 odd = pixel - 2 * base;
    ivec2 last = textureSize2D(hazeSampler, 0) - 1;
    ivec2 texels[4];
    texels[0] = base;
    texels[1] = min(base + ivec2(odd.x, 0), last);
    texels[2] = min(base + ivec2(0, odd.y), last);
    texels[3] = min(base + odd, last);
    // Nearest lookups at the texels' centres read what texelFetch would, for
    // less: llvmpipe's integer path checks each fetch's bounds.
    vec2 texel_size = 1.0 / vec2(last + 1);
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int i = 0; i < 4; ++i) {
        vec4 haze = texture2DLod(hazeSampler, (vec2(texels[i]) + 0.5) * texel_size, 0.0);
        // About log2 of the two depths' ratio, from their codes.
        float log_ratio = abs(haze.a - code) * SURFACE_LOG_RANGE;
        float weight = exp2(-8.0 * log_ratio) + 1e-6;
        sum += weight * haze.rgb;
        total += weight;
    }
    return sum / total;
}

// The lightmap's level for this pixel: where its texels are smaller than the
// pixel, the level whose texels are about its size along the footprint's
// shorter side (the longer one, seen at a low angle, would blur the near
// edge of a field as much as its far end). The coordinates of neighbouring
// pixels are only comparable on one surface: across a silhouette (a jump in
// the depth code) they belong to unrelated charts of the atlas, and the
// pixel keeps level 0. The texture's levels stop at 2 (LIGHTMAP_TOP_LEVEL in
// src/zarn.h), where the GL clamps a coarser request.
// Worked out in main, where every pixel of a 2 x 2 block is still running.
float lightmap_level(vec2 uv, float code)
{
    vec2 du = dFdx(uv) * lightmapSize, dv = dFdy(uv) * lightmapSize;
    float level = 0.5 * log2(max(min(dot(du, du), dot(dv, dv)), 1e-12));
    float jump = max(abs(dFdx(code)), abs(dFdy(code))) * SURFACE_LOG_RANGE;
    return jump >= 0.4 ? 0.0 : max(level, 0.0);
}

// The diffuse lightmap at uv: trilinear at the given level, clamped to the
// edge, through the lighting's sampler (no anisotropy).
vec3 lightmap(vec2 uv, float level)
{
    return texture2DLod(diffuseSampler, uv, level).rgb;
}

// Angle around the axis, in (-pi, pi].
float cylinder_angle(vec3 p)
{
    return atan(p.z, p.y);
}

// The sea's plane coordinates of world point p in metres: along the axis (x)
// and around it (y), measured from the camera so that they stay small, and thus
// precise, where the finest waves are visible.
vec2 sea_plane_offset(vec3 p)
{
    float d_angle = cylinder_angle(p) - cameraAngle;
    d_angle -= TWO_PI * floor(d_angle / TWO_PI + 0.5);
    return vec2((p.x - worldCamera.x) * 1000.0, d_angle * (SEA_PERIODS_AROUND * gridSizes.x / TWO_PI));
}

// Slopes of one wave grid, stored in the rg or ba channels of layer, at uv (in
// grid periods, from the camera's own period), for a pixel footprint of
// 2^log_footprint metres. The level is the one whose texels are about a pixel
// across, read bilinearly: a pixel spans about a texel, and its nearest texel
// alone left a glitter of single bright pixels that a finer picture averages
// away (the aliasing measure's 99th percentile on the sea fell by a third),
// and blocky waves near the camera. A grid whose waves are far
// smaller than the pixel averages out to flat water and is skipped, faded out
// over the level before so that no seam marks the distance where it goes.
// The share of its slope variance that the pixel's one normal cannot show is
// added to hidden: that of the waves the chosen level no longer resolves, and
// of those up to four pixels long (HIDDEN_LEVELS more), which still turn
// within the pixel's footprint. A finer picture averages their glints over the
// pixel; without them the reflection is a glitter of single pixels far from
// that average.
vec2 grid_slopes(vec2 uv, float level_bias, int layer, bool blue_alpha, float log_footprint, float variance,
                 inout float hidden)
{
    float level = log_footprint + level_bias;
    hidden += variance * clamp((level + HIDDEN_LEVELS) / WAVES_TOP_LEVEL, 0.0, 1.0);
    float fade = clamp(WAVES_TOP_LEVEL - 0.5 - level, 0.0, 1.0);
    if (fade == 0.0)
        return vec2(0.0);
    // The lighting's sampler filters bilinearly in the nearest level and
    // repeats the grid.
    vec4 waves = texture2DArrayLod(wavesSampler, vec3(uv, float(layer)), clamp(level, 0.0, WAVES_TOP_LEVEL));
    return fade * (blue_alpha ? waves.ba : waves.rg);
}

// Slopes (dh/dx, dh/dy) of the sea, summed over the four wave grids, and in
// hidden the slope variance of the waves too fine for this pixel. Layer 1 of
// the waves texture holds the slopes of grids 1 (rg) and 2 (ba), layer 2 those
// of grids 3 and 4.
vec2 sea_slopes(vec2 offset, float log_footprint, out float hidden)
{
    vec4 variance = gridSlopeVariances;
    hidden = 0.0;
    return grid_slopes(offset / gridSizes.x + cameraPhase12.xy, gridLevelBias.x, 1, false, log_footprint, variance.x,
                       hidden) +
           grid_slopes(offset / gridSizes.y + cameraPhase12.zw, gridLevelBias.y, 1, true, log_footprint, variance.y,
                       hidden) +
           grid_slopes(offset / gridSizes.z + cameraPhase34.xy, gridLevelBias.z, 2, false, log_footprint, variance.z,
                       hidden) +
           grid_slopes(offset / gridSizes.w + cameraPhase34.zw, gridLevelBias.w, 2, true, log_footprint, variance.w,
                       hidden);
}

// The light the haze scatters towards the sea point p along its reflected
// ray r (unit) over len km: the integral of J(s) exp(-sigma s) ds, J being
// every path's scattered radiance (the reflected haze volume, the sum of the
// scattering volumes whatever the keys leave in the view's own), read at
// the middles of REFLECTED_HAZE_STEPS equal pieces, each standing for its
// piece. The sea pass pays for every read on every sea pixel, and the haze
// along a reflected ray changes slowly but for the glow about each source,
// narrower than the pieces: read at level 0 it came and went with the waves
// in bright blobs and streaks. The volume's coarser level spreads it about
// as the water's glossy lobe and hidden waves spread the reflected rays.
vec3 reflected_haze(vec3 p, vec3 r, float len)
{
    float h = len / float(REFLECTED_HAZE_STEPS);
    float x = hazeExtinction * h;
    vec2 w = haze_piece_weights(x);
    float piece_transmittance = exp(-x);
    vec3 sum = vec3(0.0);
    float weight = h * (w.x + w.y);
    for (int i = 0; i < REFLECTED_HAZE_STEPS; ++i) {
        vec3 q = p + r * (h * (float(i) + 0.5));
        sum += weight * texture3DLod(reflectedHazeSampler, volume_coordinates(q), REFLECTED_HAZE_LEVEL).rgb;
        weight *= piece_transmittance;
    }
    return sum;
}

// Radiance of the world seen in the mirror direction r from the sea point p:
// the far crossing of the reflected ray with the cylinder SPECULAR_LOOKUP_RADIUS_KM,
// or its end of the world's length if it gets there first, looked up in the
// cylindrical specular map (which holds no haze), seen through the haze
// along the reflected ray, plus the haze's own light along that ray. A
// reflection grazing along the axis meets the land or the caps within the
// world's length; its far crossing, hundreds of km beyond the ends, took the
// map's last column dimmed by that much haze to nothing (the distant sea
// reflected half the light it should).
// The map is read at the level of the patch that the pixel's reflection
// covers: the pixel's own cone (pixel_angle radians across), which the
// mirror carries on over the reflected ray's length, widened by spread, the
// angle over which the waves too fine to draw turn the reflected rays. In
// distant water neighbouring pixels reflect points of the map kilometres
// apart, and a single texel of each drew bright streaks along the axis.
vec3 reflected_world(vec3 p, vec3 r, float distance, float pixel_angle, float spread)
{
    float a = dot(r.yz, r.yz);
    float b = dot(p.yz, r.yz);
    float c = dot(p.yz, p.yz) - SPECULAR_LOOKUP_RADIUS_KM * SPECULAR_LOOKUP_RADIUS_KM;
    // A ray grazing along the sea may miss the inner cylinder: take its point
    // closest to the axis instead.
    float t = (-b + sqrt(max(b * b - a * c, 0.0))) / max(a, 1e-6);
    float t_end = (HALF_LENGTH_KM - (r.x < 0.0 ? -p.x : p.x)) / max(abs(r.x), 1e-6);
    t = min(t, t_end);
    vec3 hit = p + t * r;
    float s = (hit.x + HALF_LENGTH_KM) / (2.0 * HALF_LENGTH_KM);
    float len = t * length(r);
    float patch = pixel_angle * (distance + len) + spread * len;
    float level = log2(max(patch / specularTexel, 1.0));
    vec3 surface = texture2DLod(specularSampler, vec2(s, cylinder_angle(hit) / TWO_PI), level).rgb;
    // The haze's light runs to where the ray comes down to the sea's own
    // level again (or the world's end): a grazing ray's point nearest the
    // axis is only half way.
    float t_haze = min(max(-2.0 * b, 0.0) / max(a, 1e-6), t_end);
    return surface * exp(-hazeExtinction * len) + reflected_haze(p, r, t_haze);
}

// Water's reflectance (Schlick's approximation) at the cosine between the
// view and the normal.
float water_fresnel(float cosine)
{
    float grazing = 1.0 - clamp(cosine, 0.0, 1.0);
    float grazing2 = grazing * grazing;
    return WATER_F0 + (1.0 - WATER_F0) * grazing2 * grazing2 * grazing;
}

// The sources' glossy reflection from the ward table for the mirror direction
// r, given in the sea's local frame (along the axis, around it, up), widened
// by the hidden waves: spread is the rms angle (radians, over both
// directions) by which their normals would turn the reflected rays, were
// each turn doubled; facing is the cosine between the view and the normal.
// A normal tilted within the plane of incidence turns the reflection twice
// as far, in elevation; one tilted across it by twice the tilt times facing,
// in azimuth (see src/ward_lobes.h). The texture's layers are the table's
// positions across the sea band, each WARD_BLURS times blurred over
// elevation; two positions and two blurs are read and mixed. Within a layer,
// a level's texels are 2^level cells across and a trilinear read spreads
// over an rms of half that: the level matches the spread across the plane,
// the blur the rest of that within it.
vec3 reflected_sources(float x, vec3 r_local, float spread, float facing)
{
    float phi = atan(r_local.y, r_local.x);
    float sin_beta = clamp(r_local.z, 0.0, 1.0);
    float beta = asin(sin_beta);
    // The texture repeats around without the table's last azimuth, its first
    // again (src/ward_lobes.h).
    float columns = float(WARD_AZIMUTHS - 1);
    vec2 uv = vec2((phi / TWO_PI * columns + 0.5) / columns,
                   (beta / (0.5 * PI) * float(WARD_ELEVATIONS - 1) + 0.5) / float(WARD_ELEVATIONS));
    float azimuth_step = TWO_PI / float(WARD_AZIMUTHS - 1) * sqrt(max(1.0 - sin_beta * sin_beta, 1e-4));
    float elevation_step = 0.5 * PI / float(WARD_ELEVATIONS - 1);
    float within = 0.70710678 * spread;
    float across = within * facing;
    float cells = max(min(2.0 * across / azimuth_step, 2.0 * within / elevation_step), 1.0);
    float level = log2(cells);
    float level_rms = 0.5 * cells * elevation_step;
    // In units of the first blur's rms, WARD_BLUR_WIDEST halved WARD_BLURS - 2 times.
    float rest = sqrt(max(within * within - level_rms * level_rms, 0.0)) / WARD_BLUR_WIDEST *
                 exp2(float(WARD_BLURS - 2));
    float blur = clamp(rest < 1.0 ? rest : 1.0 + log2(rest), 0.0, float(WARD_BLURS) - 1.001);
    float first_blur = floor(blur);
    float position = clamp((x + SEA_HALF_WIDTH_KM) / (2.0 * SEA_HALF_WIDTH_KM), 0.0, 1.0) * float(WARD_POSITIONS - 1);
    float first_position = min(floor(position), float(WARD_POSITIONS - 2));
    float layer = first_position * float(WARD_BLURS) + first_blur;
    vec4 near = mix(texture2DArrayLod(wardSampler, vec3(uv, layer), level),
                    texture2DArrayLod(wardSampler, vec3(uv, layer + 1.0), level), blur - first_blur);
    vec4 far = mix(texture2DArrayLod(wardSampler, vec3(uv, layer + float(WARD_BLURS)), level),
                   texture2DArrayLod(wardSampler, vec3(uv, layer + float(WARD_BLURS) + 1.0), level), blur - first_blur);
    // Weighted by solid angle: the sums over the directions read, over the
    // solid angle they span.
    vec4 sums = mix(near, far, position - first_position);
    vec2 ward = sums.rg / sums.a;
    // Channel 0 holds the single source, channel 1 the five.
    float value = mix(ward.g, ward.r, lightingOptions.x);
    return vec3(value);
}

// log2 of the pixel's footprint (metres) on the sea at p, depth km in front
// of the camera (the pixel's ray per unit of w, times depth, reaches p): the
// ray's differentials for a step of one pixel across and up
// the screen, carried to the water's tangent plane at p and measured in the
// sea's plane coordinates, of which the larger. Exact for the plane, and free
// of the jumps a screen-space derivative has at the sea's edges.
float sea_log_footprint(vec3 p, float depth)
{
    float radius2 = dot(p.yz, p.yz);
    vec3 up = vec3(0.0, -p.y, -p.z) * inversesqrt(radius2);
    float ray_length = length(viewDirection);
    // Seen edge-on the footprint grows without bound; a thousand pixels' worth
    // of waves is as good as all of them.
    float facing = min(dot(up, viewDirection), -1e-3 * ray_length);
    vec3 dx = depth * (rayStepX - dot(up, rayStepX) / facing * viewDirection);
    vec3 dy = depth * (rayStepY - dot(up, rayStepY) / facing * viewDirection);
    // As in sea_plane_offset: 1000 m per km along the axis, the stretched
    // radius per radian around it.
    float around = SEA_PERIODS_AROUND * gridSizes.x / TWO_PI / radius2;
    vec2 offset_dx = vec2(dx.x * 1000.0, (p.y * dx.z - p.z * dx.y) * around);
    vec2 offset_dy = vec2(dy.x * 1000.0, (p.y * dy.z - p.z * dy.y) * around);
    return 0.5 * log2(max(max(dot(offset_dx, offset_dx), dot(offset_dy, offset_dy)), 1e-30));
}

// Radiance leaving the sea at p, distance km from the camera, towards the
// camera; body is the light from within the water (the lightmap), offset and
// log_footprint (log2 of metres per pixel) place p on the waves.
vec3 sea_radiance(vec3 p, float distance, vec3 body, vec2 offset, float log_footprint)
{
    float radius = length(p.yz);
    vec3 up = vec3(0.0, -p.y, -p.z) / radius;
    vec3 around = vec3(0.0, -p.z, p.y) / radius;
    vec3 along = vec3(1.0, 0.0, 0.0);
    float hidden;
    vec2 slopes = sea_slopes(offset, log_footprint, hidden);
    vec3 normal = normalize(up - slopes.x * along - slopes.y * around);

    vec3 view = normalize(p - worldCamera);
    vec3 r = reflect(view, normal);
    // Steep waves can reflect a grazing ray below the horizon; fold it back up.
    float r_up = dot(r, up);
    if (r_up < 0.0)
        r -= 2.0 * r_up * up;
    // Of the waves too fine to draw, a pixel sees mostly the faces turned
    // towards the camera (about 0.8 of their rms slope along the view, half of
    // the variance), so at grazing angles the water reflects less than a flat
    // mirror would: without this the distant sea is a pale, metallic ring.
    float cosine = -dot(view, normal);
    float fresnel = water_fresnel(cosine + 0.56 * sqrt(hidden));
    // The world's reflection, wide and even beside the sources' glints, takes
    // the factor of the drawn normal without that lean: every facet under the
    // pixel, turned away or not, reflects some of the land and the haze, as
    // the path-traced reference (tools/ref) counts them.
    float world_fresnel = water_fresnel(cosine);

    // The reflected rays turn twice as far as the normals: the spread of the
    // hidden waves' reflection, in radians.
    float spread = 2.0 * sqrt(hidden);
    vec3 radiance = (1.0 - fresnel) * body;
    if (lightingOptions.y > 0.5)
        radiance += fresnel * reflected_sources(p.x, vec3(r.x, dot(r, around), dot(r, up)), spread, cosine);
    if (lightingOptions.z > 0.5) {
        float pixel_angle = length(rayStepX) / length(viewDirection);
        radiance += world_fresnel * reflected_world(p, r, distance, pixel_angle, spread);
    }
    return radiance;
}

#ifdef _LAND_

// Within a few hundred metres a lightmap texel (30 m) is many pixels across,
// and a surface would be a smooth blur. The detail texture (built by the
// viewer, see surface_detail_texels) stands in for what the surfaces'
// colours stand for: mottled soil and grass, furrows and patches on the
// ground; strata and floor lines on walls and cliffs. It multiplies the
// light by a factor whose mean is 1, and its mip levels average it out to
// that mean with distance, so the distant picture and the lighting options
// keep their meaning.
uniform float surfaceDetail;  // 1 while the surfaces' textures are on, else 0

// Metres that one tile of the detail texture spans, on the ground; walls
// stretch it six times across, into strata.
const float DETAIL_TILE = 64.0;
// The ground's radius (km), for heights.
const float GROUND_RADIUS = 8.0;
// Tiles once around the axis: the nearest whole number to the ground's
// circumference in tiles (785.4), so that the tiles close without a seam
// where the angle turns from pi to -pi (0.05% wider than at the ground).
const float DETAIL_TILES_AROUND = 785.0;
// Floor lines on walls: their spacing (m), the share of it they take, and how
// much darker they are.
const float FLOOR_HEIGHT = 3.2;
const float FLOOR_LINE = 0.12;
const float FLOOR_DARKNESS = 0.45;

// A texel's detail, from its 128-centred byte, in -1..1.
vec3 detail_value(vec4 texel)
{
    return (texel.rgb - 128.0 / 255.0) * (255.0 / 127.0);
}

// The detail texture at uv (tiles), filtered over the pixel's footprint:
// seen at a low angle a pixel covers a long, thin strip of the surface, which
// a single lookup would blur across as much as along. Four lookups spread
// evenly along the strip filter it without the anisotropic path, each at the
// level of a sixth of its length (or of half its width, if more): finer than
// the quarter each stands for, which the aliasing measure found closer to a
// supersampled picture (coast .00256 with three lookups at a quarter,
// .00247 with these).
vec3 filtered_detail(vec2 uv)
{
    // Where the angle turns from pi to -pi, uv jumps by a whole turn of
    // tiles, which the texture does not see but the differences between
    // neighbouring pixels would: taken modulo a turn, they stay the
    // footprint's (no footprint is half a turn long).
    vec2 du = dFdx(uv), dv = dFdy(uv);
    du -= DETAIL_TILES_AROUND * floor(du / DETAIL_TILES_AROUND + 0.5);
    dv -= DETAIL_TILES_AROUND * floor(dv / DETAIL_TILES_AROUND + 0.5);
    float lu = dot(du, du), lv = dot(dv, dv);
    vec2 major = lu > lv ? du : dv;
    float longest = sqrt(max(lu, lv)), shortest = sqrt(min(lu, lv));
    float lod = log2(max(max(shortest / 2.0, longest / 6.0) * detailSize, 1e-6));
    vec4 sum = texture2DLod(detailSampler, uv - 0.375 * major, lod) +
               texture2DLod(detailSampler, uv - 0.125 * major, lod) +
               texture2DLod(detailSampler, uv + 0.125 * major, lod) +
               texture2DLod(detailSampler, uv + 0.375 * major, lod);
    return detail_value(sum / 4.0);
}

// The integral from 0 to x of pulses of period 1, each 1 on [0, width).
float pulse_integral(float x, float width)
{
    return floor(x) * width + min(fract(x), width);
}

// The share of [x - w/2, x + w/2] that the pulses cover: the pulses filtered
// over a pixel w periods wide, which tends to their mean, width, as w grows.
float filtered_pulses(float x, float w, float width)
{
    w = max(w, 1e-3);
    return (pulse_integral(x + 0.5 * w, width) - pulse_integral(x - 0.5 * w, width)) / w;
}

// The detail factor at the point camera + relative (km), relative being this
// pixel's own: the surface's facing comes from the change of relative
// between neighbouring pixels, the flat face of its triangle.
float surface_detail(vec3 relative)
{
    vec3 p = worldCamera + relative;
    vec3 normal = cross(dFdx(relative), dFdy(relative));
    normal *= inversesqrt(max(dot(normal, normal), 1e-30));
    float radius = length(p.yz);
    vec3 up = vec3(0.0, -p.y, -p.z) / radius;
    float flatness = abs(dot(normal, up));

    float along = p.x * 1000.0;
    float around = cylinder_angle(p) * (DETAIL_TILES_AROUND * DETAIL_TILE / TWO_PI);
    float height = (GROUND_RADIUS - radius) * 1000.0;

    // One lookup for either kind of surface: the ground's texture, or the
    // same stretched six times across a wall into strata. A wall runs along
    // the axis unless it faces along it.
    bool ground = flatness > 0.55;
    float across = abs(normal.x) > 0.7 ? around : along;
    vec2 uv = ground ? vec2(along, around) : vec2(across, 6.0 * height);
    vec3 detail = filtered_detail(uv / DETAIL_TILE);
    float floors = height / FLOOR_HEIGHT;
    float lines = filtered_pulses(floors, fwidth(floors), FLOOR_LINE);
    float factor = ground ? 1.0 + 0.3 * detail.r + 0.12 * detail.g + 0.2 * detail.b
                          : (1.0 + 0.25 * detail.r + 0.15 * detail.b) * (1.0 - FLOOR_DARKNESS * lines) /
                                (1.0 - FLOOR_DARKNESS * FLOOR_LINE);
    return mix(1.0, max(factor, 0.2), surfaceDetail);
}

#endif

// y^(1 / 2.2) on [0, 1], from y and its square, fourth and eighth roots,
// within 0.18 of an 8-bit step everywhere (a least-squares fit weighted
// towards the largest error). llvmpipe works out pow as a logarithm and an
// exponential, each a polynomial, and three square roots (one instruction
// each) cost less, while no pixel of the viewpoints moves by more than a
// step or two at an edge.
vec3 gamma_encode(vec3 y)
{
    vec3 root2 = sqrt(y), root4 = sqrt(root2), root8 = sqrt(root4);
    return 0.93030038 * root2 + 0.14324906 * root4 - 0.02582686 * root8 - 0.04839344 * y;
}

// Film-like tone curve (a rational fit of the usual filmic response) on the
// exposed radiance, then gamma: a toe that keeps shadows dark and the haze's
// pale veil from lifting everything, a shoulder that rolls the sources and
// their glints off to white. Lit ground (exposed ~0.5) lands at mid-grey.
const float TONE_SCALE = 0.4;
vec3 tone_curve(vec3 x)
{
    // The curve is white long before 1e4; the bound keeps x * x finite for the
    // brightest radiances an RGBE file holds (1.7e38), which overflowed to NaN.
    x = min(x * TONE_SCALE, vec3(1.0e4));
    vec3 y = clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
    return gamma_encode(y);
}

// Radiance arriving at the camera from the surface one sample saw, with the
// lightmap read at level lightmap_lod.
vec3 sample_radiance(vec4 surface, float lightmap_lod)
{
    if (surface.x == 0.0)
        return vec3(0.0);
    // The pixel's ray per unit of w, times the surface's w.
    float depth = surface_depth(surface.x);
    vec3 relative = viewDirection * depth;
    float distance = depth * length(viewDirection);
    vec3 p = worldCamera + relative;
    vec3 radiance = lightmap(surface.yz, lightmap_lod);
#ifdef _LAND_
    radiance *= surface_detail(relative);
#endif
    float transmittance = exp(-hazeExtinction * distance);
    vec3 haze_radiance = pixel_haze(surface.x);
#ifndef _LAND_
    if (surface.w >= 0.5)
        radiance = sea_radiance(p, distance, radiance, sea_plane_offset(p), sea_log_footprint(p, depth));
#endif
    return radiance * transmittance + haze_radiance * haze_weight(distance, transmittance);
}

void main()
{
    vec4 surface = texelFetch(surfaceSampler, ivec2(gl_FragCoord.xy), 0);
    vec3 radiance = sample_radiance(surface, lightmap_level(surface.yz, surface.x));
    gl_FragColor = vec4(tone_curve(exposure * max(radiance, vec3(0.0))), surface.x);
}

#endif
