#version 450
// Robust contrast-adaptive sharpening, the second FSR 1 pass. Each pixel
// takes a negative share (the lobe) of its four neighbours,
//
//       b
//     d e f
//       h
//
// and the lobe is limited per pixel to what keeps the result inside 0..1
// for the neighbourhood's darkest and brightest values, so sharpening never
// clips. The sharpness constant scales the lobe down from that limit.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D inputImage;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D outputImage;

// con.x: the sharpening amount as float bits (1 = full lobe); swapRedBlue:
// the result is copied byte for byte into a blue-first swapchain image.
layout(push_constant) uniform Constants {
    uvec4 con;
    uint swapRedBlue;
} pc;

#include "tile.glsl"

// The strongest lobe allowed at all: beyond it the filter stops being a
// sharpener and starts to invert.
const float kLobeLimit = 0.25 - 1.0 / 16.0;

vec3 fetchClamped(ivec2 pixel, ivec2 size) {
    return texelFetch(inputImage, clamp(pixel, ivec2(0), size - 1), 0).rgb;
}

void sharpenPixel(ivec2 pixel, ivec2 size) {
    vec3 b = fetchClamped(pixel + ivec2(0, -1), size);
    vec3 d = fetchClamped(pixel + ivec2(-1, 0), size);
    vec3 e = fetchClamped(pixel, size);
    vec3 f = fetchClamped(pixel + ivec2(1, 0), size);
    vec3 h = fetchClamped(pixel + ivec2(0, 1), size);

    vec3 lowest = min(min(b, d), min(f, h));
    vec3 highest = max(max(b, d), max(f, h));
    // The lobe at which the darkest outcome reaches 0, and the one at which
    // the brightest reaches 1; the weaker of the two is safe.
    vec3 toZero = min(lowest, e) / max(4.0 * highest, 1.0e-6);
    vec3 toOne = (1.0 - max(highest, e)) / min(4.0 * lowest - 4.0, -1.0e-6);
    vec3 safe = max(-toZero, toOne);
    float lobe = max(-kLobeLimit, min(max(safe.r, max(safe.g, safe.b)), 0.0));
    lobe *= uintBitsToFloat(pc.con.x);

    vec3 colour = (lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0);
    if (pc.swapRedBlue != 0u) colour = colour.bgr;
    imageStore(outputImage, pixel, vec4(colour, 1.0));
}

void main() {
    ivec2 size = imageSize(outputImage);
    for (uint quarter = 0u; quarter < 4u; ++quarter) {
        ivec2 pixel = tilePixel(quarter);
        if (pixel.x < size.x && pixel.y < size.y) sharpenPixel(pixel, size);
    }
}
