// Ocean init pass: turns the fixed wave amplitudes h0 of the four grids into
// their frequency-domain fields at time t, one fragment per wave vector. Reads
// the two spectrum textures; the FFT passes (fftx.glsl, ffty.glsl) then
// transform layers 0 to 2 with X(n) = sum x(m) e^(+2 pi i m n / 256).
//
// Texel (x, y) is the wave vector (i, j) * 2 pi / L, i and j the signed FFT
// indices of x and y. Each field is made Hermitian,
//   H(k, t) = h0(k) e^(i w t) + conj(h0(-k)) e^(-i w t),  w^2 = 9.81 k (1 + (k / 370)^2),
// so its inverse FFT is real, and two real fields share one complex number as
// A + i B. After the FFT, texel (x, y) of grid n (L = 5488, 392, 28, 2 m) is the
// sea at (x / 256 * L, y / 256 * L) metres:
//   layer 0: r, g, b, a = height (m) of grids 1, 2, 3, 4
//   layer 1: r, g = slopes dh/dx, dh/dy of grid 1; b, a = the same for grid 2
//   layer 2: r, g = slopes of grid 3; b, a = slopes of grid 4
// Layers 3 and 4 are not transformed (they stay as written here):
//   layer 3: r, g, b, a = 65536 k^2 |H|^2 of grids 1 to 4: the mean over the
//            layer (its 1 x 1 mip level) is each grid's slope variance
//            <(dh/dx)^2 + (dh/dy)^2>, for filtering waves too small to draw
//   layer 4: r, g, b, a = 65536 |H|^2: the mean is each grid's height variance (m^2)
// The Nyquist row and column (index -128) are left out: a derivative there has
// no real counterpart, and the slopes stay the exact derivatives of the heights.

#ifdef _VERTEX_
varying vec2 uv;
void main()
{
    gl_Position = full_screen_position();
    uv = gl_Vertex.zw;
}
#endif

#ifdef _FRAGMENT_
uniform sampler2D spectrum_1_2_Sampler;
uniform sampler2D spectrum_3_4_Sampler;
uniform float FFT_SIZE;
uniform vec4 INVERSE_GRID_SIZES;  // 2 pi FFT_SIZE / L per grid
uniform float t;                  // seconds
varying vec2 uv;

void main()
{
    vec2 texel = floor(uv * FFT_SIZE);
    vec2 mirrored = mod(FFT_SIZE - texel, FFT_SIZE);  // the texel of -k
    vec2 index = texel - FFT_SIZE * step(0.5 * FFT_SIZE, texel);
    float kept = (texel.x == 0.5 * FFT_SIZE || texel.y == 0.5 * FFT_SIZE) ? 0.0 : 1.0;

    vec4 h12 = texture2D(spectrum_1_2_Sampler, (texel + 0.5) / FFT_SIZE);
    vec4 h34 = texture2D(spectrum_3_4_Sampler, (texel + 0.5) / FFT_SIZE);
    vec4 m12 = texture2D(spectrum_1_2_Sampler, (mirrored + 0.5) / FFT_SIZE);
    vec4 m34 = texture2D(spectrum_3_4_Sampler, (mirrored + 0.5) / FFT_SIZE);
    // One component per grid from here on.
    vec4 h_re = vec4(h12.x, h12.z, h34.x, h34.z), h_im = vec4(h12.y, h12.w, h34.y, h34.w);
    vec4 m_re = vec4(m12.x, m12.z, m34.x, m34.z), m_im = vec4(m12.y, m12.w, m34.y, m34.w);

    vec4 kx = index.x / FFT_SIZE * INVERSE_GRID_SIZES;
    vec4 ky = index.y / FFT_SIZE * INVERSE_GRID_SIZES;
    vec4 k2 = kx * kx + ky * ky;
    vec4 k = sqrt(k2);
    vec4 omega = sqrt(9.81 * k * (1.0 + k2 / (370.0 * 370.0)));
    vec4 c = cos(omega * t), s = sin(omega * t);

    vec4 H_re = kept * ((h_re + m_re) * c - (h_im + m_im) * s);
    vec4 H_im = kept * ((h_re - m_re) * s + (h_im - m_im) * c);
    // i kx H and i ky H
    vec4 sx_re = -kx * H_im, sx_im = kx * H_re;
    vec4 sy_re = -ky * H_im, sy_im = ky * H_re;

    // A + i B = (A_re - B_im, A_im + B_re)
    gl_FragData[0] = vec4(H_re.x - H_im.y, H_im.x + H_re.y, H_re.z - H_im.w, H_im.z + H_re.w);
    vec4 slopes_re = sx_re - sy_im, slopes_im = sx_im + sy_re;
    gl_FragData[1] = vec4(slopes_re.x, slopes_im.x, slopes_re.y, slopes_im.y);
    gl_FragData[2] = vec4(slopes_re.z, slopes_im.z, slopes_re.w, slopes_im.w);
    vec4 power = FFT_SIZE * FFT_SIZE * (H_re * H_re + H_im * H_im);
    gl_FragData[3] = k2 * power;
    gl_FragData[4] = power;
}
#endif
