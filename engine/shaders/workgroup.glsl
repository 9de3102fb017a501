// The workgroup of every engine shader. The pass recorder sizes its dispatches
// with the same edge (kWorkgroupSize in engine/workgroup.h); a test compares
// the two through each module's SPIR-V.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
