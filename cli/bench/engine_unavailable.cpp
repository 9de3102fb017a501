// Built when the motion engine is not part of the tree: the bench's own
// paths (options, synthetic clips) still work, engine runs report why not.
#include <stdexcept>

#include "cli/bench/frame_generator.h"

namespace kestrelune::cli {

DeviceFactory engineDeviceFactory() {
    return [](const std::string&, bool) -> std::unique_ptr<GeneratorDevice> {
        throw std::runtime_error("the motion engine is not part of this build");
    };
}

}  // namespace kestrelune::cli
