#version 450
// Edge-adaptive spatial upsampling, the first FSR 1 pass. Each output pixel
// is a weighted sum of the 12 input pixels around it,
//
//       b c
//     e f g h
//     i j k l
//       n o
//
// with a windowed lobe that is stretched along the local edge and squeezed
// across it, so edges stay crisp where a bilinear filter would smear them.
// The result is clamped to the range of the four nearest pixels (f g j k),
// which keeps the negative lobe from ringing.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D inputImage;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D outputImage;

// con0: input pixels per output pixel and the offset from an output pixel
// to the input pixel centre it falls on; con1..con3: the four gather
// positions of the pattern, relative to pixel f, in normalised coordinates.
layout(push_constant) uniform Constants {
    uvec4 con0;
    uvec4 con1;
    uvec4 con2;
    uvec4 con3;
} pc;

#include "tile.glsl"

// A luma good enough to find edges: green counts twice.
float lumaOf(float r, float g, float b) {
    return 0.5 * b + (0.5 * r + g);
}

// One of the four centre pixels adds its share of the edge direction and of
// the edge length, weighted bilinearly by how close the sample point is.
// Its '+' neighbourhood: a above, b left, c itself, d right, e below.
void addEdge(inout vec2 dir, inout float len, float weight, float la, float lb, float lc,
             float ld, float le) {
    float horizontal = ld - lb;
    float spanX = max(abs(ld - lc), abs(lc - lb));
    // A gradient that reverses (a thin line) gives no length; a steady one
    // gives full length.
    float lengthX = clamp(abs(horizontal) / max(spanX, 1.0e-6), 0.0, 1.0);
    dir.x += horizontal * weight;
    len += lengthX * lengthX * weight;

    float vertical = le - la;
    float spanY = max(abs(le - lc), abs(lc - la));
    float lengthY = clamp(abs(vertical) / max(spanY, 1.0e-6), 0.0, 1.0);
    dir.y += vertical * weight;
    len += lengthY * lengthY * weight;
}

// Adds one pixel of the pattern at `offset` (from the sample point) with the
// lobe rotated onto the edge direction and scaled by `stretch`.
void addTap(inout vec3 sum, inout float weightSum, vec2 offset, vec2 dir, vec2 stretch,
            float lobe, float clip, vec3 colour) {
    vec2 v = vec2(offset.x * dir.x + offset.y * dir.y, offset.y * dir.x - offset.x * dir.y);
    v *= stretch;
    float d2 = min(dot(v, v), clip);
    // A polynomial stand-in for a windowed sinc: base window times lobe.
    float window = 0.4 * d2 - 1.0;
    float lobed = lobe * d2 - 1.0;
    window *= window;
    lobed *= lobed;
    window = 1.5625 * window - 0.5625;
    float w = window * lobed;
    sum += colour * w;
    weightSum += w;
}

void scalePixel(ivec2 pixel) {
    vec4 c0 = uintBitsToFloat(pc.con0);
    vec4 c1 = uintBitsToFloat(pc.con1);
    vec4 c2 = uintBitsToFloat(pc.con2);
    vec4 c3 = uintBitsToFloat(pc.con3);

    vec2 pp = vec2(pixel) * c0.xy + c0.zw;
    vec2 fp = floor(pp);
    pp -= fp;

    // Four gathers per channel fetch the 12 pixels; the component order of
    // a gather is (left-bottom, right-bottom, right-top, left-top).
    vec2 p0 = fp * c1.xy + c1.zw;  // b c on the bottom row
    vec2 p1 = p0 + c2.xy;          // i j / e f
    vec2 p2 = p0 + c2.zw;          // k l / g h
    vec2 p3 = p0 + c3.xy;          // n o on the top row
    vec4 bcR = textureGather(inputImage, p0, 0);
    vec4 bcG = textureGather(inputImage, p0, 1);
    vec4 bcB = textureGather(inputImage, p0, 2);
    vec4 ijfeR = textureGather(inputImage, p1, 0);
    vec4 ijfeG = textureGather(inputImage, p1, 1);
    vec4 ijfeB = textureGather(inputImage, p1, 2);
    vec4 klhgR = textureGather(inputImage, p2, 0);
    vec4 klhgG = textureGather(inputImage, p2, 1);
    vec4 klhgB = textureGather(inputImage, p2, 2);
    vec4 onR = textureGather(inputImage, p3, 0);
    vec4 onG = textureGather(inputImage, p3, 1);
    vec4 onB = textureGather(inputImage, p3, 2);

    vec3 b = vec3(bcR.x, bcG.x, bcB.x);
    vec3 c = vec3(bcR.y, bcG.y, bcB.y);
    vec3 i = vec3(ijfeR.x, ijfeG.x, ijfeB.x);
    vec3 j = vec3(ijfeR.y, ijfeG.y, ijfeB.y);
    vec3 f = vec3(ijfeR.z, ijfeG.z, ijfeB.z);
    vec3 e = vec3(ijfeR.w, ijfeG.w, ijfeB.w);
    vec3 k = vec3(klhgR.x, klhgG.x, klhgB.x);
    vec3 l = vec3(klhgR.y, klhgG.y, klhgB.y);
    vec3 h = vec3(klhgR.z, klhgG.z, klhgB.z);
    vec3 g = vec3(klhgR.w, klhgG.w, klhgB.w);
    vec3 o = vec3(onR.z, onG.z, onB.z);
    vec3 n = vec3(onR.w, onG.w, onB.w);

    float lb = lumaOf(b.r, b.g, b.b);
    float lc = lumaOf(c.r, c.g, c.b);
    float le = lumaOf(e.r, e.g, e.b);
    float lf = lumaOf(f.r, f.g, f.b);
    float lg = lumaOf(g.r, g.g, g.b);
    float lh = lumaOf(h.r, h.g, h.b);
    float li = lumaOf(i.r, i.g, i.b);
    float lj = lumaOf(j.r, j.g, j.b);
    float lk = lumaOf(k.r, k.g, k.b);
    float ll = lumaOf(l.r, l.g, l.b);
    float ln = lumaOf(n.r, n.g, n.b);
    float lo = lumaOf(o.r, o.g, o.b);

    vec2 dir = vec2(0.0);
    float len = 0.0;
    addEdge(dir, len, (1.0 - pp.x) * (1.0 - pp.y), lb, le, lf, lg, lj);
    addEdge(dir, len, pp.x * (1.0 - pp.y), lc, lf, lg, lh, lk);
    addEdge(dir, len, (1.0 - pp.x) * pp.y, lf, li, lj, lk, ln);
    addEdge(dir, len, pp.x * pp.y, lg, lj, lk, ll, lo);

    // Without a direction worth the name the lobe stays axis-aligned.
    float dirLength2 = dot(dir, dir);
    if (dirLength2 < 1.0 / 32768.0) {
        dir = vec2(1.0, 0.0);
    } else {
        dir *= inversesqrt(dirLength2);
    }
    len *= 0.5;
    len *= len;
    // Diagonal edges reach further along the edge (up to sqrt 2).
    float diagonal = dot(dir, dir) / max(abs(dir.x), abs(dir.y));
    vec2 stretch = vec2(1.0 + (diagonal - 1.0) * len, 1.0 - 0.5 * len);
    // The negative lobe grows with the edge: from 0.5 to 0.21.
    float lobe = 0.5 + ((0.25 - 0.04) - 0.5) * len;
    float clip = 1.0 / lobe;

    vec3 sum = vec3(0.0);
    float weightSum = 0.0;
    addTap(sum, weightSum, vec2(0.0, -1.0) - pp, dir, stretch, lobe, clip, b);
    addTap(sum, weightSum, vec2(1.0, -1.0) - pp, dir, stretch, lobe, clip, c);
    addTap(sum, weightSum, vec2(-1.0, 1.0) - pp, dir, stretch, lobe, clip, i);
    addTap(sum, weightSum, vec2(0.0, 1.0) - pp, dir, stretch, lobe, clip, j);
    addTap(sum, weightSum, vec2(0.0, 0.0) - pp, dir, stretch, lobe, clip, f);
    addTap(sum, weightSum, vec2(-1.0, 0.0) - pp, dir, stretch, lobe, clip, e);
    addTap(sum, weightSum, vec2(1.0, 1.0) - pp, dir, stretch, lobe, clip, k);
    addTap(sum, weightSum, vec2(2.0, 1.0) - pp, dir, stretch, lobe, clip, l);
    addTap(sum, weightSum, vec2(2.0, 0.0) - pp, dir, stretch, lobe, clip, h);
    addTap(sum, weightSum, vec2(1.0, 0.0) - pp, dir, stretch, lobe, clip, g);
    addTap(sum, weightSum, vec2(1.0, 2.0) - pp, dir, stretch, lobe, clip, o);
    addTap(sum, weightSum, vec2(0.0, 2.0) - pp, dir, stretch, lobe, clip, n);

    vec3 lowest = min(min(f, g), min(j, k));
    vec3 highest = max(max(f, g), max(j, k));
    vec3 colour = clamp(sum / weightSum, lowest, highest);
    imageStore(outputImage, pixel, vec4(colour, 1.0));
}

void main() {
    ivec2 size = imageSize(outputImage);
    for (uint quarter = 0u; quarter < 4u; ++quarter) {
        ivec2 pixel = tilePixel(quarter);
        if (pixel.x < size.x && pixel.y < size.y) scalePixel(pixel);
    }
}
