#version 460
#extension GL_GOOGLE_include_directive : require
// Counts, per pixel, the consecutive real frames in which the pixel did not change.
#include "workgroup.glsl"
#include "pass_uniforms.glsl"
layout(set = 0, binding = 1) uniform sampler linearClamp;
layout(set = 0, binding = 2) uniform texture2D olderFrame;
layout(set = 0, binding = 3) uniform texture2D newerFrame;
layout(set = 0, binding = 4) uniform texture2D olderStill;
layout(set = 0, binding = 5, r8) uniform writeonly image2D stillOut;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(stillOut)))) return;
    vec3 a = texelFetch(sampler2D(olderFrame, linearClamp), p, 0).rgb;
    vec3 c = texelFetch(sampler2D(newerFrame, linearClamp), p, 0).rgb;
    vec3 diff = abs(a - c);
    float change = max(diff.r, max(diff.g, diff.b));
    float threshold = 1.5 / 255.0;
    if (u.hdr != 0u) threshold *= 1.0 + max(c.r, max(c.g, c.b));
    float s = texelFetch(sampler2D(olderStill, linearClamp), p, 0).x;
    // Round the stored count back to an integer so the increment never drifts.
    float outValue = change <= threshold ? min(round(s * 255.0) + 1.0, 255.0) / 255.0 : 0.0;
    imageStore(stillOut, p, vec4(outValue));
}
