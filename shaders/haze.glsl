// The haze program: the light that the hazy air scatters towards the camera
// along each pixel's ray, at half the screen's resolution. Each of its pixels
// takes the ray and the surface of the full-resolution pixel at twice its
// coordinates (the surface pass's first sample there, shaders/surface.glsl)
// and integrates the scattering volume along it; shaders/zarn.glsl then
// brings that to every pixel, matching distances. The haze varies slowly
// across the screen, and the volume's reads are the dearest part of the
// lighting: a quarter of the rays affords more, better-placed reads for less.
// A sixteenth (every fourth pixel of every fourth row) halves this pass again
// but gives lines thinner than four pixels, such as the lanterns' hoops, the
// haze of what lies behind them; fewer steps per ray move the shafts and the
// distant haze visibly (seven: one or two levels of 8 bits on average).
//
// Writes the path's mean scattered radiance (rgb): the in-scattered radiance
// over the path's weight, the integral of exp(-sigma s) along it, so that
// shaders/zarn.glsl scales it to a neighbour's path with one weight of its
// own; and the surface's depth code (a), 0 where no surface was drawn.
// Units: km; radiances in the baker's units.

uniform vec3 worldCamera;
uniform sampler3D scatteringSampler;

// The same for every pixel: the scattered radiance at the camera.
flat varying vec3 cameraScattering;

#ifdef _VERTEX_

void main()
{
    gl_Position = full_screen_position();
    cameraScattering = texture3DLod(scatteringSampler, volume_coordinates(worldCamera), 0.0).rgb;
}

#endif

#ifdef _FRAGMENT_

uniform sampler2DMS surfaceSampler;
// From the camera to the screen's corners (-1, -1), (1, -1), (-1, 1), (1, 1)
// at one unit of w, and the full-resolution screen's size in pixels.
uniform vec3 viewCorners[4];
uniform vec2 screenSize;

// The world's haze extinction per km (data/haze.txt), all of it scattering
// (no absorption); 0 is clear air.
uniform float hazeExtinction;
// Pieces of the integral per ray, each ending in a read of the volume.
const int HAZE_STEPS = 10;

// The mean, weighted by exp(-sigma s), of the radiance J scattered towards
// the camera along its ray to `to`. J is read at HAZE_STEPS points evenly
// spaced along the ray up to `to`, and at the camera, and taken as linear
// between them; the integral of J exp(-sigma s) is then exact on each piece.
// The error is smooth and shared by neighbouring pixels, where jittered
// samples left a fixed per-pixel grain.
vec3 mean_scattering(vec3 to)
{
    vec3 ray = to - worldCamera;
    float h = length(ray) / float(HAZE_STEPS);
    float x = hazeExtinction * h;
    vec2 w = haze_piece_weights(x);
    float piece_transmittance = exp(-x);
    vec3 near = cameraScattering;
    vec3 sum = vec3(0.0);
    float weight = 1.0, total = 0.0;
    for (int i = 1; i <= HAZE_STEPS; ++i) {
        vec3 q = worldCamera + ray * (float(i) / float(HAZE_STEPS));
        // Level 0 of a texture without levels: no derivatives to work out.
        vec3 far = texture3DLod(scatteringSampler, volume_coordinates(q), 0.0).rgb;
        sum += weight * (w.x * near + w.y * far);
        total += weight;
        near = far;
        weight *= piece_transmittance;
    }
    // The weights' own sum is the path's weight over h: exact for short
    // paths, where 1 - exp(-sigma d) would cancel to nothing.
    return sum / (total * (w.x + w.y));
}

void main()
{
    ivec2 pixel = 2 * ivec2(gl_FragCoord.xy);
    float code = texelFetch(surfaceSampler, pixel, 0).x;
    vec2 s = (vec2(pixel) + 0.5) / screenSize;
    vec3 direction = mix(mix(viewCorners[0], viewCorners[1], s.x), mix(viewCorners[2], viewCorners[3], s.x), s.y);
    vec3 to = worldCamera + direction * surface_depth(code);
    gl_FragColor = vec4(code == 0.0 ? vec3(0.0) : mean_scattering(to), code);
}

#endif
