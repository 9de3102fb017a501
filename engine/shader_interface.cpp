/*
 * Reads SPIR-V words directly: forEachInstruction walks the instruction stream, and two scanners
 * built on it collect descriptor bindings and the LocalSize workgroup size. declaredBindings
 * gathers decorations, types, pointers and variables into maps in one pass and classifies
 * variables only afterwards. As a result, the order in which the module declares ids does not
 * matter.
 */
#include "engine/shader_interface.h"

#include <algorithm>
#include <map>
#include <set>

namespace quorvane::motion {

namespace {

constexpr uint32_t kSpirvMagic = 0x07230203;
constexpr uint32_t kHeaderWords = 5;

using namespace spirv;

constexpr uint32_t kExecutionModeLocalSize = 17;
constexpr uint32_t kDecorationBlock = 2;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kDecorationDescriptorSet = 34;
constexpr uint32_t kStorageClassUniformConstant = 0;
constexpr uint32_t kStorageClassUniform = 2;
constexpr uint32_t kDimBuffer = 5;

// A type as far as the binding kind depends on it.
struct TypeInfo {
    // The opcode that declared the type; only image, sampler and struct types are recorded.
    uint32_t opcode = 0;
    uint32_t imageDim = 0;
    uint32_t imageSampled = 0;  // kImageSampled, kImageStorage, or 0: known only at run time
};

struct VariableInfo {
    uint32_t pointerType = 0;
    uint32_t storageClass = 0;
};

}  // namespace

bool forEachInstruction(
    std::span<const uint32_t> words,
    const std::function<void(uint32_t opcode, std::span<const uint32_t> operands)>& visit) {
    if (words.size() < kHeaderWords || words[0] != kSpirvMagic) return false;
    size_t at = kHeaderWords;
    while (at < words.size()) {
        // The first word packs the word count, itself included, in its high half and the opcode in
        // its low half: 0x0004003B is a four-word OpVariable with three operands.
        const uint32_t count = words[at] >> 16;
        const uint32_t opcode = words[at] & 0xFFFF;
        // A zero count would never advance, and a count past the end would read beyond the span.
        // Instructions visited before such a word stay visited.
        if (count == 0 || count > words.size() - at) return false;
        visit(opcode, words.subspan(at + 1, count - 1));
        at += count;
    }
    return true;
}

std::vector<DeclaredBinding> declaredBindings(std::span<const uint32_t> words) {
    std::map<uint32_t, TypeInfo> types;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // id -> storage class, pointee
    std::map<uint32_t, VariableInfo> variables;
    std::map<uint32_t, uint32_t> sets;
    std::map<uint32_t, uint32_t> bindingNumbers;
    std::set<uint32_t> blocks;  // struct types decorated Block
    // The walk's result is ignored, so a malformed module yields whatever was collected before it
    // stopped.
    forEachInstruction(words, [&](uint32_t opcode, std::span<const uint32_t> o) {
        if (opcode == kOpDecorate && o.size() >= 2) {
            if (o[1] == kDecorationDescriptorSet && o.size() >= 3) sets[o[0]] = o[2];
            if (o[1] == kDecorationBinding && o.size() >= 3) bindingNumbers[o[0]] = o[2];
            if (o[1] == kDecorationBlock) blocks.insert(o[0]);
        } else if (opcode == kOpTypeImage && o.size() >= 7) {
            // OpTypeImage operands are result id, sampled type, Dim, Depth, Arrayed, MS and
            // Sampled, so o[2] is Dim and o[6] is Sampled.
            types[o[0]] = {opcode, o[2], o[6]};
        } else if ((opcode == kOpTypeSampler || opcode == kOpTypeStruct) && !o.empty()) {
            types[o[0]] = {opcode, 0, 0};
        } else if (opcode == kOpTypePointer && o.size() >= 3) {
            pointers[o[0]] = {o[1], o[2]};
        } else if (opcode == kOpVariable && o.size() >= 3) {
            // OpVariable lists result type, result id, then storage class, so the map is keyed by
            // o[1].
            variables[o[1]] = {o[0], o[2]};
        }
    });

    auto kindOf = [&](const VariableInfo& variable) -> std::optional<BindingKind> {
        const auto pointer = pointers.find(variable.pointerType);
        if (pointer == pointers.end()) return std::nullopt;
        const auto type = types.find(pointer->second.second);
        if (type == types.end()) return std::nullopt;
        const TypeInfo& t = type->second;
        if (variable.storageClass == kStorageClassUniformConstant) {
            if (t.opcode == kOpTypeSampler) return BindingKind::Sampler;
            // Buffer-dimension images are texel buffers and stay unclassified. A pointee missing
            // from types, such as an array, already returned nothing above.
            if (t.opcode == kOpTypeImage && t.imageDim != kDimBuffer) {
                if (t.imageSampled == kImageSampled) return BindingKind::SampledImage;
                if (t.imageSampled == kImageStorage) return BindingKind::StorageImage;
            }
        } else if (variable.storageClass == kStorageClassUniform && t.opcode == kOpTypeStruct &&
                   blocks.count(type->first)) {
            return BindingKind::UniformBuffer;
        }
        return std::nullopt;
    };

    std::vector<DeclaredBinding> declared;
    for (const auto& [id, variable] : variables) {
        const auto set = sets.find(id);
        const auto binding = bindingNumbers.find(id);
        // Variables lacking either a set or a binding decoration, such as inputs and outputs, are
        // not descriptors and are dropped.
        if (set == sets.end() || binding == bindingNumbers.end()) continue;
        declared.push_back({set->second, binding->second, kindOf(variable)});
    }
    std::sort(declared.begin(), declared.end(), [](const auto& a, const auto& b) {
        return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    });
    return declared;
}

std::array<uint32_t, 3> declaredWorkgroupSize(std::span<const uint32_t> words) {
    std::array<uint32_t, 3> size{0, 0, 0};
    forEachInstruction(words, [&](uint32_t opcode, std::span<const uint32_t> o) {
        // ExecutionMode operands are entry point, mode, then x, y and z; with several entry
        // points, the last LocalSize seen wins.
        if (opcode == kOpExecutionMode && o.size() >= 5 && o[1] == kExecutionModeLocalSize)
            size = {o[2], o[3], o[4]};
    });
    return size;
}

}  // namespace quorvane::motion
