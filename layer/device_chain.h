// Editing a creation chain without writing into the game's structures: the
// nodes the layer must change are copied, together with every node in front
// of them (a node's link can only be changed in a copy), and the copies lead
// into the untouched rest of the game's chain.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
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
    // The copies of the nodes whose type was asked for, in chain order.
    std::vector<VkBaseOutStructure*> editable;
};

// The chain `chain` with every node up to and including the last one whose
// type is in `types` copied into `copies`. No value when one of the nodes
// that would have to be copied is of an unknown size.
std::optional<EditableChain> copyChainForEdit(const void* chain,
                                              std::span<const VkStructureType> types,
                                              ChainCopies& copies);

}  // namespace kestrelune::layer
