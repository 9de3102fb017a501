#version 460
#extension GL_GOOGLE_include_directive : require
// Block motion search of one pyramid level, seeded by the coarser level.
#define PRIOR_RADIUS 1
#include "flow_search.glsl"
