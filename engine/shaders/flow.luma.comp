#version 460
#extension GL_GOOGLE_include_directive : require
// Reduces the newer frame to flow resolution: luma plus a red-minus-blue channel.
#include "workgroup.glsl"
#include "pass_uniforms.glsl"
layout(set = 0, binding = 1) uniform sampler linearClamp;
layout(set = 0, binding = 2) uniform texture2D frame;
layout(set = 0, binding = 3, rg16f) uniform writeonly image2D lumaOut;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(lumaOut);
    if (any(greaterThanEqual(p, size))) return;
    vec2 S = vec2(size);
    vec2 uv = (vec2(p) + 0.5) / S;
    vec2 d = 1.0 / S;
    const float w[4] = float[4](1.0, 3.0, 3.0, 1.0);
    // Binomial 4x4 of bilinear taps: a cheap low-pass that keeps the downscale from aliasing.
    vec3 c = vec3(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            vec2 off = (vec2(float(i), float(j)) - 1.5) * 0.5 * d;
            c += w[i] * w[j] * textureLod(sampler2D(frame, linearClamp), uv + off, 0.0).rgb;
        }
    }
    c *= 1.0 / 64.0;
    float y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    float k = c.r - c.b;
    if (u.hdr != 0u) {
        y = y / (1.0 + y);
        k = (c.r - c.b) / (1.0 + max(c.r, c.b));
    }
    imageStore(lumaOut, p, vec4(y, k, 0.0, 0.0));
}
