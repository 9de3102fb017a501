#version 460
#extension GL_GOOGLE_include_directive : require
// Block motion search with a wider integer window around the coarser level's vectors.
#define PRIOR_RADIUS 3
#include "flow_search.glsl"
