// Editing a creation chain without writing into the game's structures: the
// nodes the layer must change are copied, together with every node in front
// of them (a node's link can only be changed in a copy), and the copies lead
// into the untouched rest of the game's chain.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelune::layer {

// The size of a structure that may appear in a device creation chain, 0 for
// a type the layer does not know.
std::size_t chainNodeSize(VkStructureType type);

// Storage for copied nodes; they live as long as this object.
class ChainCopies {
public:
    VkBaseOutStructure* copy(const VkBaseInStructure& node, std::size_t size);
    void clear() { storage_.clear(); }

private:
    std::vector<std::unique_ptr<std::max_align_t[]>> storage_;
};

struct EditableChain {
    const void* head = nullptr;  // the chain to pass down
    // The copies of the nodes `mustEdit` chose, in chain order.
    std::vector<VkBaseOutStructure*> editable;
};

// The chain `chain` with every node up to and including the last one that
// `mustEdit` chooses copied into `copies`; when it chooses none, the chain
// itself. Nodes behind the last chosen one are never looked at for their
// size, so a type the layer does not know may sit there. No value when one
// of the nodes that would have to be copied is of an unknown size.
std::optional<EditableChain> copyChainForEdit(
    const void* chain, const std::function<bool(const VkBaseInStructure&)>& mustEdit,
    ChainCopies& copies);

}  // namespace kestrelune::layer
