/*
 * Installs the hook through which devices set DeviceOptions::disableLayerEnv; the hook returns a
 * ScopedEnvOverride held as shared_ptr<void>.
 */
#include "engine/environment_writes.h"

#include "common/env.h"

namespace quorvane::motion {

namespace {
std::shared_ptr<void> hide(const std::string& variable) {
    return std::make_shared<kestrelune::ScopedEnvOverride>(variable);
}
}  // namespace

void allowEnvironmentWrites() {
    detail::hideLayerFromInstance = &hide;
}

}  // namespace quorvane::motion
