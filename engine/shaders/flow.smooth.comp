#version 460
#extension GL_GOOGLE_include_directive : require
// 3x3 vector median: removes isolated wrong vectors, keeps motion edges.
#include "workgroup.glsl"
layout(set = 0, binding = 0) uniform sampler linearClamp;
layout(set = 0, binding = 1) uniform texture2D flowIn;
layout(set = 0, binding = 2, rg32f) uniform writeonly image2D flowOut;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(flowOut)))) return;
    ivec2 fsize = textureSize(sampler2D(flowIn, linearClamp), 0);
    vec2 f[9];
    for (int i = 0; i < 9; ++i) {
        ivec2 q = clamp(p + ivec2(i % 3 - 1, i / 3 - 1), ivec2(0), fsize - 1);
        f[i] = texelFetch(sampler2D(flowIn, linearClamp), q, 0).xy;
    }
    float bestSum = 1e30;
    int best = 4;
    for (int i = 0; i < 9; ++i) {
        float d = 0.0;
        for (int j = 0; j < 9; ++j)
            d += distance(f[i], f[j]);
        if (d < bestSum) {
            bestSum = d;
            best = i;
        }
    }
    imageStore(flowOut, p, vec4(f[best], 0.0, 0.0));
}
