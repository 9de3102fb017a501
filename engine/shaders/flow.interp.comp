#version 460
#extension GL_GOOGLE_include_directive : require
// Writes one generated frame: each pixel is fetched from both real frames along the motion that
// crosses it at time t, with fall-backs for static pixels, unreliable flow at motion boundaries,
// regions seen in only one frame, and depth discontinuities.
#include "workgroup.glsl"
#include "pass_uniforms.glsl"
layout(set = 0, binding = 1) uniform sampler linearClamp;
layout(set = 0, binding = 2) uniform texture2D olderFrame;
layout(set = 0, binding = 3) uniform texture2D newerFrame;
layout(set = 0, binding = 4) uniform texture2D flow;
layout(set = 0, binding = 5) uniform texture2D olderLuma;
layout(set = 0, binding = 6) uniform texture2D newerLuma;
layout(set = 0, binding = 7) uniform texture2D newerStill;
layout(set = 0, binding = 8) uniform texture2D olderStill;
layout(set = 0, binding = 9) uniform texture2D olderDepth;
layout(set = 0, binding = 10) uniform texture2D newerDepth;
// No declared format: one module serves 8-bit and half-float frames.
layout(set = 0, binding = 11) uniform writeonly image2D outFrame;

const float kStill = 2.5 / 255.0;
const float kGood = 0.05;

vec2 N;
float t;
float gain;

vec4 oldAt(vec2 y) {
    return textureLod(sampler2D(olderFrame, linearClamp), y, 0.0);
}
vec4 newAt(vec2 y) {
    return textureLod(sampler2D(newerFrame, linearClamp), y, 0.0);
}
vec2 flowAt(vec2 y) {
    return textureLod(sampler2D(flow, linearClamp), y, 0.0).xy;
}
float px(vec2 v) {
    return length(v * N);
}
bool inside(vec2 y) {
    return all(greaterThanEqual(y, vec2(0.0))) && all(lessThanEqual(y, vec2(1.0)));
}

// Colour mismatch with the brightness gain applied symmetrically, so a fade still matches.
float err(vec4 A, vec4 B) {
    vec3 D = abs(A.rgb * gain - B.rgb / gain);
    if (u.hdr != 0u) {
        float l = dot(D, vec3(0.2126, 0.7152, 0.0722));
        return l / (1.0 + l);
    }
    return D.r + D.g + D.b;
}

ivec2 texelOf(vec2 y, ivec2 size) {
    return clamp(ivec2(floor(y * vec2(size))), ivec2(0), size - 1);
}

bool stillNowAt(vec2 y) {
    ivec2 size = textureSize(sampler2D(newerStill, linearClamp), 0);
    return texelFetch(sampler2D(newerStill, linearClamp), texelOf(y, size), 0).x > kStill;
}

// Larger means nearer, whichever Z convention the game uses.
float nearness(float d) {
    return u.depthMode == 1u ? 1.0 - d : d;
}

float rawDepth(texture2D img, vec2 y) {
    ivec2 size = textureSize(sampler2D(img, linearClamp), 0);
    return texelFetch(sampler2D(img, linearClamp), texelOf(y, size), 0).x;
}

float depthContrast(float a, float b) {
    return abs(a - b) / max(max(a, b), 0.0001);
}

// Colour for the pixel at x taken along v, and how badly the two real frames disagree there.
void price(vec2 x, vec2 v, bool stillBefore, bool depthEdge, out vec4 colour, out float cost) {
    vec2 a = x - v * t;
    vec2 b = x + v * (1.0 - t);
    vec4 A = oldAt(a);
    vec4 B = newAt(b);
    bool zero = v == vec2(0.0);
    // A moving candidate may not take a pixel from a place that is static now.
    bool okA = inside(a) && (stillBefore || zero || !stillNowAt(a));
    bool okB = inside(b) && (stillBefore || zero || !stillNowAt(b));
    float e = err(A, B);
    if (depthEdge && okA && okB) {
        float ra = rawDepth(olderDepth, a);
        float rb = rawDepth(newerDepth, b);
        if (min(depthContrast(nearness(ra), nearness(rb)), 1.0) > 0.3) {
            bool newerFarther = u.depthMode == 2u ? ra > rb : ra < rb;
            colour = newerFarther ? B : A;
            cost = 0.1;
            return;
        }
    }
    if ((okA && okB) || (e < kGood && inside(a) && inside(b))) {
        colour = mix(A, B, t);
        cost = e;
    } else if (okA || okB) {
        colour = okA ? A : B;
        cost = 0.06;
    } else {
        colour = mix(A, B, t);
        cost = 1.0;
    }
}

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(outFrame);
    if (any(greaterThanEqual(p, size))) return;
    N = vec2(size);
    t = u.t;
    vec2 x = (vec2(p) + 0.5) / N;

    // Static pixels are a plain cross-fade: never let the flow smear a HUD or a still scene.
    if (texelFetch(sampler2D(newerStill, linearClamp), p, 0).x > kStill) {
        imageStore(outFrame, p, mix(oldAt(x), newAt(x), t));
        return;
    }
    bool stillBefore = texelFetch(sampler2D(olderStill, linearClamp), p, 0).x > kStill;

    // The flow is attached half-way; find the vector whose path crosses x at time t.
    vec2 f = flowAt(x);
    for (int i = 0; i < 3; ++i)
        f = flowAt(x - f * (t - 0.5));

    // Gain from the coarse luma, for comparisons only.
    float lo = textureLod(sampler2D(olderLuma, linearClamp), x - f * t, 0.0).x;
    float ln = textureLod(sampler2D(newerLuma, linearClamp), x + f * (1.0 - t), 0.0).x;
    gain = sqrt(clamp((ln + 0.02) / (lo + 0.02), 0.25, 4.0));

    // Candidates: own vector, zero, and the flow a little and further away on each side.
    vec2 cand[10];
    cand[0] = f;
    cand[1] = vec2(0.0);
    const vec2 dirs[4] = vec2[4](vec2(1, 0), vec2(-1, 0), vec2(0, 1), vec2(0, -1));
    for (int i = 0; i < 4; ++i) {
        cand[2 + i] = flowAt(x + dirs[i] * 12.0 / N);
        cand[6 + i] = flowAt(x + dirs[i] * 28.0 / N);
    }

    // Is the flow here trustworthy?
    float spread = 0.0;
    for (int k = 2; k < 10; ++k)
        spread = max(spread, px(cand[k] - f));
    float mag = px(f);
    bool uniformHere = !(spread > 3.0 + 0.15 * mag);
    bool simple = false;
    if (!uniformHere) {
        int agree = 0;
        for (int k = 2; k < 10; ++k) {
            if (px(cand[k] - f) < 1.5 + 0.1 * mag) ++agree;
        }
        vec2 a = x - f * t;
        vec2 b = x + f * (1.0 - t);
        simple = agree >= 5 && inside(a) && inside(b) && err(oldAt(a), newAt(b)) < kGood;
    }

    bool penalty[10];
    for (int k = 0; k < 10; ++k)
        penalty[k] = false;

    // Only a pixel whose flow is in doubt votes. On a SIMD CPU a branch costs every lane as
    // much as its busiest neighbour, and a loop at least one pass of its body; so each step of
    // the vote is a loop whose length the pixel sets, which a pixel that does not vote leaves
    // after one masked pass instead of walking every unrolled copy.
    bool vote = !uniformHere && !simple;
    int ringTaps = vote ? 16 : 0;
    int voters = vote ? 10 : 0;
    if (vote) {
        // Vote for the dominant (background) motion on two rings around the pixel.
        vec2 around[16];
        for (int i = 0; i < 16; ++i) {
            float ang = (float(i) + 0.5) * 0.785398185;
            float radius = i < 8 ? 48.0 : 112.0;
            around[i] = vec2(cos(ang), sin(ang)) * radius;
        }
        vec2 ring[16];
        for (int i = 0; i < ringTaps; ++i)
            ring[i] = flowAt(x + around[i] / N);
        int votes[10];
        for (int k = 0; k < voters; ++k) {
            votes[k] = 0;
            float lim = 1.5 + 0.1 * px(cand[k]);
            for (int i = 0; i < 16; ++i) {
                if (px(ring[i] - cand[k]) < lim) ++votes[k];
            }
        }
        int top = 0;
        for (int k = 1; k < 10; ++k) {
            if (votes[k] > votes[top]) top = k;
        }
        bool dominant = votes[top] >= 6;
        if (dominant) {
            for (int k = 0; k < 6; ++k)
                penalty[k] = votes[k] < 2;
        }
        vec2 g = cand[top];
        {
            float lim = 1.5 + 0.1 * px(cand[top]);
            vec2 sum = vec2(0.0);
            int count = 0;
            for (int i = 0; i < ringTaps; ++i) {
                if (px(ring[i] - cand[top]) < lim) {
                    sum += ring[i];
                    ++count;
                }
            }
            if (count > 0) g = sum / float(count);
        }

        // Occlusion: look for a second motion that explains what the background cannot.
        vec2 ga = x - g * t;
        vec2 gb = x + g * (1.0 - t);
        if (dominant && inside(ga) && inside(gb)) {
            vec4 Og = oldAt(ga);
            vec4 Ng = newAt(gb);
            float h = err(Og, Ng) > 0.15 ? kGood : 0.0;
            // The motions worth a look, picked before any of them is sampled: the sampling
            // loop then runs as often as the busiest lane has picks, not once per ring entry.
            vec2 hist[3] = vec2[3](g, g, g);
            vec2 picks[4];
            int examined = 0;
            float gpx = px(g);
            for (int i = 0; i < 26 && examined < 4; ++i) {
                vec2 s = i < 16 ? ring[i] : cand[25 - i];
                if (px(s - g) < 2.0 + 0.1 * gpx) continue;
                if (px(s - hist[0]) < 0.75 || px(s - hist[1]) < 0.75 || px(s - hist[2]) < 0.75)
                    continue;
                picks[examined++] = s;
                hist[2] = hist[1];
                hist[1] = hist[0];
                hist[0] = s;
            }
            bool resolved = false;
            vec2 follow = vec2(0.0);
            vec4 fill = vec4(0.0);
            // The two offsets of each check below run as a loop of one copy: unrolled, every
            // lane would sample both copies even in a pass where it has no pick.
            int lastOffset = examined > 0 ? 1 : -1;
            for (int j = 0; j < examined; ++j) {
                vec2 s = picks[j];
                vec2 sa = x - s * t;
                vec2 sb = x + s * (1.0 - t);
                if (err(oldAt(sa), newAt(sb)) < kGood) {
                    resolved = true;
                    follow = s;
                    break;
                }
                float eA = err(Og, newAt(ga + s));
                float eB = err(oldAt(gb - s), Ng);
                float low = min(eA, eB);
                float high = max(eA, eB);
                bool side = eA < eB;
                if (!(low < h)) continue;

                float nb = 1e30;
                for (int o = -1; o <= lastOffset; o += 2) {
                    vec2 w = vec2(float(2 * o)) / N;
                    // One pair of taps at the chosen side's places: a choice between two
                    // calls would sample both sides on every SIMD lane.
                    vec2 older = side ? ga + w : gb + w - s;
                    vec2 newer = side ? ga + w + s : gb + w;
                    nb = min(nb, err(oldAt(older), newAt(newer)));
                }
                if (!(nb < kGood)) continue;

                float lim = 0.35 * px(s - g);
                vec2 fA = flowAt(x + (s - g) * t);
                vec2 fB = flowAt(x - (s - g) * (1.0 - t));
                vec2 X = side ? fA : fB;
                vec2 Y = side ? fB : fA;
                if (px(Y - s) < lim) continue;
                bool strong = high >= 2.5 * low + 0.02;
                bool fits = px(Y - g) < lim && px(X - s) < lim;
                if (!(strong || fits)) continue;

                vec2 step = normalize((s - g) * N) * 1.5 / N;
                bool confirmed = false;
                for (int o = -1; o <= lastOffset; o += 2) {
                    vec2 off = step * float(o);
                    if (err(oldAt(sa + off), newAt(sb + off)) < kGood) confirmed = true;
                }
                if (confirmed) {
                    resolved = true;
                    follow = s;
                    break;
                }
                fill = side ? Ng : Og;
                h = low;
            }
            if (!resolved && h > 0.0 && h < kGood) {
                imageStore(outFrame, p, fill);
                return;
            }
            if (resolved) {
                // The pixel follows the second motion: it becomes the first candidate. The
                // vote penalty stays, so a follow vector the ring disowns still has to win.
                cand[0] = follow;
            }
        }
    }

    // Depth discontinuity at this pixel?
    bool depthEdge = false;
    if (u.depthMode != 0u) {
        float da = nearness(rawDepth(olderDepth, x));
        float db = nearness(rawDepth(newerDepth, x));
        depthEdge = depthContrast(da, db) > 0.3;
    }

    // Choose among the candidates; the own vector settles a pixel it explains without penalty.
    // A later candidate with the vector of an earlier one and no less penalty cannot cost less,
    // and a tie keeps the earlier one: it is left out of the loop rather than priced again.
    int order[10];
    order[0] = 0;
    int count = 1;
    for (int k = 1; k < 10; ++k) {
        bool covered = false;
        for (int j = 0; j < k; ++j)
            covered = covered || (cand[k] == cand[j] && (penalty[k] || !penalty[j]));
        if (!covered) order[count++] = k;
    }
    vec4 bestColour = vec4(0.0);
    float bestCost = 1e30;
    for (int i = 0; i < count; ++i) {
        int k = order[i];
        vec4 colour;
        float cost;
        price(x, cand[k], stillBefore, depthEdge, colour, cost);
        if (k == 0) {
            if (cost < kGood && !penalty[0]) {
                bestColour = colour;
                bestCost = cost;
                break;
            }
            if (penalty[0]) cost += 0.06;
            bestColour = colour;
            bestCost = cost;
        } else {
            cost += 0.015;
            if (penalty[k]) cost += 0.06;
            if (cost < bestCost) {
                bestCost = cost;
                bestColour = colour;
            }
        }
    }

    // A pixel that was static and matches nowhere keeps its old colour.
    imageStore(outFrame, p, stillBefore && bestCost > 0.06 ? oldAt(x) : bestColour);
}
