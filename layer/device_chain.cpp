/*
 * Copies the front of a structure chain into storage owned by ChainCopies, relinked so the copies
 * lead back into the game's own nodes.
 */
#include "layer/device_chain.h"

#include <cstring>

namespace kestrelune::layer {

VkBaseOutStructure* ChainCopies::copy(const VkBaseInStructure& node, std::size_t size) {
    // Rounds up to whole max_align_t units so any structure fits aligned. For example, a 40-byte
    // node with 16-byte units gets 3 units (48 bytes), of which only 40 are copied.
    const std::size_t words = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    storage_.push_back(std::make_unique<std::max_align_t[]>(words));
    auto* bytes = storage_.back().get();
    std::memcpy(bytes, &node, size);
    return reinterpret_cast<VkBaseOutStructure*>(bytes);
}

std::optional<EditableChain> copyChainForEdit(
    const void* chain, const std::function<bool(const VkBaseInStructure&)>& mustEdit,
    ChainCopies& copies) {
    std::vector<const VkBaseInStructure*> nodes;
    std::vector<bool> chosen;
    for (auto* node = static_cast<const VkBaseInStructure*>(chain); node; node = node->pNext) {
        nodes.push_back(node);
        chosen.push_back(mustEdit(*node));
    }
    std::size_t end = 0;  // one past the last node to change
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (chosen[i]) end = i + 1;

    EditableChain result;
    result.head = chain;
    if (end == 0) return result;

    std::vector<VkBaseOutStructure*> copied;
    for (std::size_t i = 0; i < end; ++i) {
        const std::size_t size = chainNodeSize(nodes[i]->sType);
        // Copies made before an unknown size stay in `copies` until it is cleared.
        if (size < sizeof(VkBaseInStructure)) return std::nullopt;
        copied.push_back(copies.copy(*nodes[i], size));
    }
    for (std::size_t i = 0; i + 1 < end; ++i)
        copied[i]->pNext = copied[i + 1];
    // For A→B→C→D with only B chosen, end is 2 and the result is A'→B'→C, with editable holding
    // B'.
    copied[end - 1]->pNext = const_cast<VkBaseOutStructure*>(
        reinterpret_cast<const VkBaseOutStructure*>(nodes[end - 1]->pNext));
    result.head = copied.front();
    for (std::size_t i = 0; i < end; ++i)
        if (chosen[i]) result.editable.push_back(copied[i]);
    return result;
}

}  // namespace kestrelune::layer
