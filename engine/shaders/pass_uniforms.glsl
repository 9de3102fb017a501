// Per-pass constants written by the context into its uniform ring (16 bytes, std140).
layout(set = 0, binding = 0, std140) uniform PassUniforms {
    uint hdr;
    float t;
    uint depthMode;
    float reserved;
} u;
