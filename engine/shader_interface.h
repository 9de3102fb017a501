// What a SPIR-V module declares to the pipeline that runs it: its descriptor
// bindings and its workgroup size, read from the words themselves so that
// the C++ side can be checked against the shaders rather than restated.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/binding_kind.h"

namespace quorvane::motion {

// The SPIR-V numbers the engine's readers use.
namespace spirv {
inline constexpr uint32_t kOpExecutionMode = 16;
inline constexpr uint32_t kOpCapability = 17;
inline constexpr uint32_t kOpTypeImage = 25;
inline constexpr uint32_t kOpTypeSampler = 26;
inline constexpr uint32_t kOpTypeStruct = 30;
inline constexpr uint32_t kOpTypePointer = 32;
inline constexpr uint32_t kOpVariable = 59;
inline constexpr uint32_t kOpDecorate = 71;
// OpTypeImage's "Sampled" operand.
inline constexpr uint32_t kImageSampled = 1;
inline constexpr uint32_t kImageStorage = 2;
}  // namespace spirv

// Calls `visit` with the opcode and the operands of each instruction after
// the header. Malformed words (no SPIR-V magic, a zero or overlong word
// count) end the walk; returns false then.
bool forEachInstruction(
    std::span<const uint32_t> words,
    const std::function<void(uint32_t opcode, std::span<const uint32_t> operands)>& visit);

// One descriptor of a module. `kind` is empty for descriptors outside the four
// kinds the engine binds (storage buffers, combined image samplers, texel
// buffers, arrays of descriptors).
struct DeclaredBinding {
    uint32_t set = 0;
    uint32_t binding = 0;
    std::optional<BindingKind> kind;

    bool operator==(const DeclaredBinding&) const = default;
};

// The module's descriptors, ordered by set, then binding number.
std::vector<DeclaredBinding> declaredBindings(std::span<const uint32_t> words);

// x, y and z of the LocalSize execution mode; zeros when the module has none
// (no entry point, or a size left to specialization constants).
std::array<uint32_t, 3> declaredWorkgroupSize(std::span<const uint32_t> words);

}  // namespace quorvane::motion
