#version 460
#extension GL_GOOGLE_include_directive : require
// Lets every block adopt a better vector from its neighbours, with a mild smoothness term.
#include "workgroup.glsl"
layout(set = 0, binding = 0) uniform sampler linearClamp;
layout(set = 0, binding = 1) uniform texture2D olderLuma;
layout(set = 0, binding = 2) uniform texture2D newerLuma;
layout(set = 0, binding = 3) uniform texture2D flowIn;
layout(set = 0, binding = 4, rg32f) uniform writeonly image2D flowOut;

#include "flow_match.glsl"

vec2 S;
vec2 centre;
vec2 neighbours[12];

float total(vec2 v) {
    float smoothness = 0.0;
    for (int k = 0; k < 8; ++k)
        smoothness += min(length(v - neighbours[k]), 2.0);
    return matchCost(centre, v, S) + 0.00125 * smoothness;
}

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(flowOut);
    if (any(greaterThanEqual(p, size))) return;
    S = vec2(textureSize(sampler2D(newerLuma, linearClamp), 0));
    centre = (vec2(p) + 0.5) * 4.0;
    ivec2 fsize = textureSize(sampler2D(flowIn, linearClamp), 0);

    const ivec2 offs[12] = ivec2[12](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1),
                                     ivec2(1, 1), ivec2(-1, 1), ivec2(1, -1), ivec2(-1, -1),
                                     ivec2(4, 0), ivec2(-4, 0), ivec2(0, 4), ivec2(0, -4));
    vec2 own = texelFetch(sampler2D(flowIn, linearClamp), p, 0).xy * S;
    for (int k = 0; k < 12; ++k) {
        ivec2 q = clamp(p + offs[k], ivec2(0), fsize - 1);
        neighbours[k] = texelFetch(sampler2D(flowIn, linearClamp), q, 0).xy * S;
    }

    vec2 best = own;
    float bestCost = total(own);
    for (int k = 0; k < 12; ++k) {
        float cost = total(neighbours[k]);
        if (cost < bestCost) {
            bestCost = cost;
            best = neighbours[k];
        }
    }

    vec2 mid = best;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            vec2 v = mid + 0.5 * vec2(float(dx), float(dy));
            float cost = total(v);
            if (cost < bestCost) {
                bestCost = cost;
                best = v;
            }
        }
    }
    imageStore(flowOut, p, vec4(best / S, 0.0, 0.0));
}
