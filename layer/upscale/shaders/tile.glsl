// Each workgroup of 64 invocations covers a 16x16 tile of the output: an
// invocation owns one pixel of each 8x8 quarter, so neighbouring
// invocations read neighbouring input.
const ivec2 kQuarterOffsets[4] = ivec2[4](ivec2(0, 0), ivec2(8, 0), ivec2(0, 8), ivec2(8, 8));

ivec2 tilePixel(uint quarter) {
    uint lane = gl_LocalInvocationID.x;
    ivec2 inQuarter = ivec2(int(lane & 7u), int(lane >> 3u));
    return ivec2(gl_WorkGroupID.xy) * 16 + kQuarterOffsets[quarter] + inQuarter;
}
