#version 460
#extension GL_GOOGLE_include_directive : require
// Upsamples block flow to one vector per pixel; at motion boundaries a pixel may take a
// neighbouring block's vector when that vector clearly matches better.
#include "workgroup.glsl"
layout(set = 0, binding = 0) uniform sampler linearClamp;
layout(set = 0, binding = 1) uniform texture2D olderLuma;
layout(set = 0, binding = 2) uniform texture2D newerLuma;
layout(set = 0, binding = 3) uniform texture2D blockFlow;
layout(set = 0, binding = 4, rg32f) uniform writeonly image2D pixelFlow;

vec2 S;
vec2 c;

// Sum of mean-removed differences over a 5x5 window; the caller scales it.
float costSum(vec2 v) {
    vec2 P[25];
    vec2 C[25];
    vec2 mP = vec2(0.0);
    vec2 mC = vec2(0.0);
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            int i = (dy + 2) * 5 + (dx + 2);
            vec2 d = vec2(float(dx), float(dy));
            P[i] = textureLod(sampler2D(olderLuma, linearClamp), (c + d - v * 0.5) / S, 0.0).xy;
            C[i] = textureLod(sampler2D(newerLuma, linearClamp), (c + d + v * 0.5) / S, 0.0).xy;
            mP += P[i];
            mC += C[i];
        }
    }
    mP *= 0.04;
    mC *= 0.04;
    float sum = 0.0;
    for (int i = 0; i < 25; ++i) {
        vec2 dP = P[i] - mP;
        vec2 dC = C[i] - mC;
        sum += abs(dP.x - dC.x) + 0.5 * abs(dP.y - dC.y);
    }
    return sum;
}

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(pixelFlow);
    if (any(greaterThanEqual(p, size))) return;
    S = vec2(size);
    c = vec2(p) + 0.5;
    vec2 base = textureLod(sampler2D(blockFlow, linearClamp), c / S, 0.0).xy;

    ivec2 bsize = textureSize(sampler2D(blockFlow, linearClamp), 0);
    ivec2 q = ivec2(floor(c * 0.25));
    vec2 around[9];
    vec2 lo = vec2(1e30);
    vec2 hi = vec2(-1e30);
    for (int i = 0; i < 9; ++i) {
        ivec2 b = clamp(q + ivec2(i % 3 - 1, i / 3 - 1), ivec2(0), bsize - 1);
        around[i] = texelFetch(sampler2D(blockFlow, linearClamp), b, 0).xy;
        lo = min(lo, around[i]);
        hi = max(hi, around[i]);
    }
    vec2 range = (hi - lo) * S;
    vec2 ub = base * S;

    // The vectors to price, base first. On a SIMD CPU a lane that returns early or skips a
    // branch still pays for the work of its neighbours, and an unrolled loop for every copy; so
    // the pricing sits in one loop whose length each pixel sets. A flat neighbourhood prices
    // nothing, and a repeated vector is priced once, which cannot change the choice: an equal
    // vector costs the same, and the strict "<" below keeps the first of equal costs.
    vec2 tried[10];
    int count = 0;
    if (!(range.x < 0.5 && range.y < 0.5)) {
        tried[0] = base;
        count = 1;
        for (int i = 0; i < 9; ++i) {
            if (distance(around[i] * S, ub) < 0.5) continue;
            bool seen = false;
            for (int j = 1; j < count; ++j)
                seen = seen || tried[j] == around[i];
            if (!seen) tried[count++] = around[i];
        }
    }

    float baseSum = 0.0;
    float bestSum = 0.0;
    vec2 best = base;
    for (int j = 0; j < count; ++j) {
        float s = costSum(tried[j] * S);
        if (j == 0) {
            baseSum = s;
            bestSum = s;
            // Costs are never negative, so below this no candidate can be clearly better.
            if (!(0.04 * baseSum > 0.008)) break;
        } else if (s < bestSum) {
            bestSum = s;
            best = tried[j];
        }
    }
    float baseCost = 0.04 * baseSum;
    float bestCost = 0.04 * bestSum;
    bool clearlyBetter =
        bestCost < 0.028 * baseSum && baseCost - bestCost > 0.008 && bestCost < 0.02;
    imageStore(pixelFlow, p, vec4(clearlyBetter ? best : base, 0.0, 0.0));
}
