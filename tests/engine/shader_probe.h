// Runs one of the device's registered compute pipelines once on small
// hand-made images, so a shader's rule can be checked on a crafted input
// that no picture would produce reliably.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::motion {
class Device;
}

namespace quorvane::motion::test {

// Two float channels per texel, row by row; sampled through the device's
// linear clamp-to-edge sampler, or written by the pass.
struct ProbeImage {
    uint32_t width = 0, height = 0;
    std::vector<float> values;  // width x height x 2
};

// Binds the device sampler to sampler bindings, `inputs` in order to the
// sampled-image bindings and a fresh image of `outputWidth` x `outputHeight`
// to the storage binding (the pipeline must declare R32G32 float there, and
// no uniform), dispatches over the output and returns what it holds.
ProbeImage runProbe(Device& device, const std::string& pipeline,
                    const std::vector<ProbeImage>& inputs, uint32_t outputWidth,
                    uint32_t outputHeight);

}  // namespace quorvane::motion::test
