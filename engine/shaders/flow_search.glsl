// Coarse-to-fine block search; the including shader defines PRIOR_RADIUS, the integer window
// used when a coarser level supplies a prior (without one the window is always 4).
#include "workgroup.glsl"
layout(set = 0, binding = 0) uniform sampler linearClamp;
layout(set = 0, binding = 1) uniform texture2D olderLuma;
layout(set = 0, binding = 2) uniform texture2D newerLuma;
layout(set = 0, binding = 3) uniform texture2D coarserFlow;
layout(set = 0, binding = 4, rg32f) uniform writeonly image2D flowOut;

#include "flow_match.glsl"

vec2 S;
vec2 centre;
vec2 prior;

float total(vec2 v) {
    return matchCost(centre, v, S) + 0.004 * length(v - prior);
}

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(flowOut)))) return;
    S = vec2(textureSize(sampler2D(newerLuma, linearClamp), 0));
    centre = (vec2(p) + 0.5) * 4.0;

    // A null descriptor reports size 0 and the placeholder image size 1: no prior either way.
    ivec2 csize = textureSize(sampler2D(coarserFlow, linearClamp), 0);
    bool hasPrior = csize.x > 1;
    ivec2 cp = p / 2;
    prior = vec2(0.0);
    if (hasPrior) {
        ivec2 q = clamp(cp, ivec2(0), csize - 1);
        prior = texelFetch(sampler2D(coarserFlow, linearClamp), q, 0).xy * S;
    }

    vec2 best = vec2(0.0);
    float bestCost = total(best);
    if (hasPrior) {
        const ivec2 offs[5] =
            ivec2[5](ivec2(0, 0), ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
        for (int i = 0; i < 5; ++i) {
            ivec2 q = clamp(cp + offs[i], ivec2(0), csize - 1);
            vec2 v = texelFetch(sampler2D(coarserFlow, linearClamp), q, 0).xy * S;
            float cost = total(v);
            if (cost < bestCost) {
                bestCost = cost;
                best = v;
            }
        }
    }

    int r = hasPrior ? PRIOR_RADIUS : 4;
    vec2 mid = best;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            if (dx == 0 && dy == 0) continue;
            vec2 v = mid + vec2(float(dx), float(dy));
            float cost = total(v);
            if (cost < bestCost) {
                bestCost = cost;
                best = v;
            }
        }
    }

    mid = best;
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
