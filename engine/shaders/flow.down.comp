#version 460
#extension GL_GOOGLE_include_directive : require
// Builds a coarser luma level with a Gaussian matched to the size ratio.
#include "workgroup.glsl"
layout(set = 0, binding = 0) uniform sampler linearClamp;
layout(set = 0, binding = 1) uniform texture2D source;
layout(set = 0, binding = 2, rg16f) uniform writeonly image2D target;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 dsize = imageSize(target);
    if (any(greaterThanEqual(p, dsize))) return;
    vec2 Z = vec2(textureSize(sampler2D(source, linearClamp), 0));
    vec2 ratio = Z / vec2(dsize);
    float r = max(ratio.x, ratio.y);
    float v = max((r * r - 1.0) * 0.416666687 - 0.25, 0.3);
    int R = int(ceil(1.1 * sqrt(v)));
    vec2 c = floor((vec2(p) + 0.5) * ratio + 0.5);
    // Taps sit on texel corners two texels apart, so each bilinear read is a 2x2 box.
    vec2 sum = vec2(0.0);
    float wsum = 0.0;
    for (int dy = -R; dy <= R; ++dy) {
        float wy = exp(-2.0 * float(dy * dy) / v);
        for (int dx = -R; dx <= R; ++dx) {
            float w = wy * exp(-2.0 * float(dx * dx) / v);
            vec2 uv = (c + 2.0 * vec2(float(dx), float(dy))) / Z;
            sum += w * textureLod(sampler2D(source, linearClamp), uv, 0.0).xy;
            wsum += w;
        }
    }
    imageStore(target, p, vec4(sum / wsum, 0.0, 0.0));
}
