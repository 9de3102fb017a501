/*
 * Builds the compute pass graph that produces generated frames between two input frames, then
 * turns it into descriptor sets and recorded dispatches. PassBindings collects a pass's
 * descriptors in shader binding order, and Device::addPass checks them against the pipeline's
 * declared bindings and sizes the dispatch. Context::buildGraph creates every image, then for each
 * frame slot fills prePasses_ with the flow passes and interpPasses_ with one list per generated
 * frame. writeDescriptorSets runs on the built lists and gives each pass one set; recordPasses
 * then records a list with barriers only between dependent passes and optional timestamps.
 */
#include <algorithm>
#include <stdexcept>

#include "engine/context.h"
#include "engine/frame_protocol.h"
#include "engine/pass_graph.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "engine/workgroup.h"

namespace quorvane::motion {

// Only the byte offset is kept here; writeDescriptorSets later binds sizeof(PassUniforms) bytes of
// uniformBuffer_ starting there.
PassBindings& PassBindings::uniform(uint64_t offset) {
    PassBinding b;
    b.kind = BindingKind::UniformBuffer;
    b.uniformOffset = offset;
    bindings.push_back(b);
    return *this;
}

PassBindings& PassBindings::sampler() {
    PassBinding b;
    b.kind = BindingKind::Sampler;
    b.sampler = context_.device().sampler;
    bindings.push_back(b);
    return *this;
}

// With null-descriptor support a null image leaves the view unset; otherwise it falls back to the
// 1x1 zero image, so buildGraph must create zeroImage_ before gathering any pass.
PassBindings& PassBindings::sampled(const Image* image) {
    PassBinding b;
    b.kind = BindingKind::SampledImage;
    if (image)
        b.view = image->view;
    else if (!context_.device().nullDescriptors && context_.zeroImage_)
        b.view = context_.zeroImage_->view;
    bindings.push_back(b);
    return *this;
}

// Unlike sampled, a storage binding takes a reference and has no fallback, so it always names an
// image.
PassBindings& PassBindings::storage(const Image& image) {
    PassBinding b;
    b.kind = BindingKind::StorageImage;
    b.view = image.view;
    bindings.push_back(b);
    return *this;
}

void Device::addPass(std::vector<Pass>& passes, const std::string& pipelineName,
                     const PassBindings& gathered, VkExtent2D extent) {
    auto it = pipelines.find(pipelineName);
    if (it == pipelines.end()) throw std::runtime_error("no pipeline " + pipelineName);
    ComputePipeline& pipeline = it->second;
    const auto& graph = gathered.bindings;
    // Bindings are matched by position: the i-th gathered binding must have the kind of the
    // pipeline's i-th declared binding, so each PassBindings chain has to follow the shader's
    // declaration order.
    if (graph.size() != pipeline.bindings.size())
        throw std::runtime_error(pipelineName + ": graph binds " + std::to_string(graph.size()) +
                                 " descriptors, shader declares " +
                                 std::to_string(pipeline.bindings.size()));
    for (size_t i = 0; i < graph.size(); ++i) {
        if (graph[i].kind != pipeline.bindings[i].kind)
            throw std::runtime_error(
                pipelineName + ": binding " + std::to_string(i) + " is a " +
                std::string(descriptorKindName(graph[i].kind)) + " in the graph but a " +
                std::string(descriptorKindName(pipeline.bindings[i].kind)) + " in the shader");
    }
    Pass pass;
    pass.pipeline = &pipeline;
    pass.name = pipelineName;
    pass.bindings = graph;
    // The dispatch covers the extent the pass writes, via groupCount on each dimension; Z is
    // always 1 when recorded.
    pass.groupsX = groupCount(extent.width);
    pass.groupsY = groupCount(extent.height);
    passes.push_back(std::move(pass));
}

void Context::buildGraph() {
    const uint32_t g = static_cast<uint32_t>(options_.generatedFrames);
    const FlowPyramid pyramid =
        flowPyramid(options_.width, options_.height, options_.flowScale, device_.performance);
    const uint32_t levels = static_cast<uint32_t>(pyramid.levels.size());
    const VkExtent2D frame{options_.width, options_.height};

    // Created first so that sampled(nullptr) in any later pass has an image to fall back to.
    if (!device_.nullDescriptors) zeroImage_ = &createImage({1, 1}, VK_FORMAT_R32G32_SFLOAT);
    Image* inputImages[2];
    for (int i = 0; i < 2; ++i) {
        // inputs_ gets a copy of each created image; the passes bind those copies, while the
        // pointers are kept for namedImages_.
        inputImages[i] = &createIoImage(frame, format_, options_.exportable);
        inputs_[i] = *inputImages[i];
    }
    // Without depth input each slot is a 1x1 image, so the interpolation pass always has something
    // to sample.
    for (Image& d : depth_)
        d = options_.depth ? createIoImage(frame, VK_FORMAT_R32_SFLOAT, options_.exportable)
                           : createImage({1, 1}, VK_FORMAT_R32_SFLOAT);
    for (uint32_t k = 0; k < g; ++k)
        outputs_.push_back(createIoImage(frame, format_, options_.exportable));
    // One luma pyramid per parity: a frame slot writes the pyramid of parity s & 1 and reads the
    // other as the opposite frame.
    std::vector<Image*> luma[2];
    for (auto& parity : luma)
        for (uint32_t n = 0; n < levels; ++n)
            parity.push_back(&createImage(pyramid.levels[n], VK_FORMAT_R16G16_SFLOAT));
    // Two block-flow images per level so search and propagation can alternate between them.
    std::vector<Image*> blockFlow, blockFlowAlt;
    for (uint32_t n = 0; n < levels; ++n) {
        blockFlow.push_back(
            &createImage(quarterExtent(pyramid.levels[n]), VK_FORMAT_R32G32_SFLOAT));
        blockFlowAlt.push_back(
            &createImage(quarterExtent(pyramid.levels[n]), VK_FORMAT_R32G32_SFLOAT));
    }
    Image& smoothFlow = createImage(quarterExtent(pyramid.levels[0]), VK_FORMAT_R32G32_SFLOAT);
    Image* still[2] = {&createImage(frame, VK_FORMAT_R8_UNORM),
                       &createImage(frame, VK_FORMAT_R8_UNORM)};
    Image& pixelFlow = createImage(pyramid.levels[0], VK_FORMAT_R32G32_SFLOAT);

    namedImages_.push_back({"input0", inputImages[0]});
    namedImages_.push_back({"input1", inputImages[1]});
    namedImages_.push_back({"luma0", luma[0][0]});

    // Search writes blockFlow, the first propagation writes blockFlowAlt, and every later one
    // writes blockFlow again; so only exactly one iteration leaves the level's result in
    // blockFlowAlt, e.g. zero or two iterations end in blockFlow.
    auto result = [&](uint32_t n) -> Image* {
        return propagationIterations(n) == 1 ? blockFlowAlt[n] : blockFlow[n];
    };
    // Interpolation reads the full-resolution refined flow when refine_ is set, else the
    // quarter-size smoothed flow.
    Image& finalFlow = refine_ ? pixelFlow : smoothFlow;

    // The flow passes share one uniform slot with t = 0.5, reusing an existing one if any; the
    // exact float compare works since 0.5 is representable exactly.
    uint64_t flowSlot = 0;
    bool found = false;
    for (const UniformSlot& slot : uniformSlots_)
        if (slot.t == 0.5f) {
            flowSlot = slot.offset;
            found = true;
            break;
        }
    if (!found) flowSlot = addUniformSlot(0.5f);

    for (uint32_t s = 0; s < kFrameSlots; ++s) {
        // b picks the images this slot writes and o the other parity it reads, e.g. s = 3 gives b
        // = 1, o = 0.
        const uint32_t b = s & 1;
        const uint32_t o = 1 - b;
        std::vector<Pass>& flow = prePasses_[s];
        device_.addPass(flow, "flow.luma",
                        PassBindings(*this)
                            .uniform(flowSlot)
                            .sampler()
                            .sampled(&inputs_[b])
                            .storage(*luma[b][0]),
                        pyramid.levels[0]);
        // Reads the other parity's still mask and writes this parity's, so each slot builds on the
        // mask from the previous one.
        device_.addPass(flow, "flow.still",
                        PassBindings(*this)
                            .uniform(flowSlot)
                            .sampler()
                            .sampled(&inputs_[o])
                            .sampled(&inputs_[b])
                            .sampled(still[o])
                            .storage(*still[b]),
                        frame);
        // Levels are appended in ascending order, so a source level below j has already been
        // written by an earlier pass in this list.
        for (uint32_t j = 1; j < levels; ++j)
            device_.addPass(flow, "flow.down",
                            PassBindings(*this)
                                .sampler()
                                .sampled(luma[b][downsampleSource(j)])
                                .storage(*luma[b][j]),
                            pyramid.levels[j]);
        // Coarse to fine: n runs from levels - 1 down to 0 without unsigned wraparound; each
        // search is seeded with the next coarser level's result, and the coarsest gets nullptr.
        for (uint32_t n = levels; n-- > 0;) {
            const VkExtent2D quarter = quarterExtent(pyramid.levels[n]);
            device_.addPass(flow, "flow.search",
                            PassBindings(*this)
                                .sampler()
                                .sampled(luma[o][n])
                                .sampled(luma[b][n])
                                .sampled(n + 1 < levels ? result(n + 1) : nullptr)
                                .storage(*blockFlow[n]),
                            quarter);
            for (uint32_t i = 0; i < propagationIterations(n); ++i) {
                Image* source = i == 0 ? blockFlow[n] : blockFlowAlt[n];
                Image* target = i == 0 ? blockFlowAlt[n] : blockFlow[n];
                device_.addPass(flow, "flow.prop",
                                PassBindings(*this)
                                    .sampler()
                                    .sampled(luma[o][n])
                                    .sampled(luma[b][n])
                                    .sampled(source)
                                    .storage(*target),
                                quarter);
            }
        }
        // Smoothing always runs on level 0's result and writes smoothFlow, which refinement then
        // reads when enabled.
        device_.addPass(flow, "flow.smooth",
                        PassBindings(*this).sampler().sampled(result(0)).storage(smoothFlow),
                        quarterExtent(pyramid.levels[0]));
        if (refine_)
            device_.addPass(flow, "flow.refine",
                            PassBindings(*this)
                                .sampler()
                                .sampled(luma[o][0])
                                .sampled(luma[b][0])
                                .sampled(&smoothFlow)
                                .storage(pixelFlow),
                            pyramid.levels[0]);

        // Interpolation compares luma at the pyramid level flowPyramid names, not necessarily
        // level 0.
        const uint32_t m = pyramid.brightnessLevel;
        for (uint32_t k = 0; k < g; ++k) {
            // Generated frame k gets t = (k + 1) / (g + 1); with g = 3 that is 0.25, 0.5, 0.75. A
            // new slot is added for each frame slot, and its offset is stored in
            // uniformOffsets_[s] in k order.
            const uint64_t slot =
                addUniformSlot(static_cast<float>(k + 1) / static_cast<float>(g + 1));
            uniformOffsets_[s].push_back(slot);
            std::vector<Pass> list;
            device_.addPass(list, "flow.interp",
                            PassBindings(*this)
                                .uniform(slot)
                                .sampler()
                                .sampled(&inputs_[o])
                                .sampled(&inputs_[b])
                                .sampled(&finalFlow)
                                .sampled(luma[o][m])
                                .sampled(luma[b][m])
                                .sampled(still[b])
                                .sampled(still[o])
                                .sampled(&depth_[o])
                                .sampled(&depth_[b])
                                .storage(outputs_[k]),
                            frame);
            // interpPasses_[s][k] holds the single-pass list for generated frame k of slot s.
            interpPasses_[s].push_back(std::move(list));
        }
    }

    // Level 0 is exposed as the smoothed flow, every other level as its block-flow result.
    for (uint32_t n = 0; n < levels; ++n)
        namedImages_.push_back({"flow" + std::to_string(n), n == 0 ? &smoothFlow : result(n)});
    // Takes slot 0 and generated frame 0 as the pass counts for every slot and frame.
    passesPerFrame_ = prePasses_[0].size() + g * interpPasses_[0][0].size();
}

void Context::writeDescriptorSets(std::vector<Pass>& passes) {
    for (Pass& pass : passes) {
        auto alloc =
            vkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        alloc.descriptorPool = descriptorPool_;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &pass.pipeline->setLayout;
        // One set per pass from descriptorPool_; a failed allocation goes through check with the
        // "descriptor set" label.
        check(device_.vkAllocateDescriptorSets(device_.device, &alloc, &pass.set),
              "descriptor set");

        // Both info arrays are sized up front and never grow, so the pointers stored in writes
        // stay valid until the single update call below.
        std::vector<VkDescriptorImageInfo> imageInfos(pass.bindings.size());
        std::vector<VkDescriptorBufferInfo> bufferInfos(pass.bindings.size());
        std::vector<VkWriteDescriptorSet> writes;
        for (size_t i = 0; i < pass.bindings.size(); ++i) {
            const PassBinding& b = pass.bindings[i];
            auto write = vkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
            write.dstSet = pass.set;
            // The destination is the shader's declared binding index, not the position i used to
            // match kinds.
            write.dstBinding = static_cast<uint32_t>(pass.pipeline->bindings[i].index);
            write.descriptorCount = 1;
            write.descriptorType = descriptorTypeFor(b.kind);
            if (b.kind == BindingKind::UniformBuffer) {
                bufferInfos[i] = {uniformBuffer_, b.uniformOffset, sizeof(PassUniforms)};
                write.pBufferInfo = &bufferInfos[i];
            } else {
                // Every image descriptor uses GENERAL layout; each binding carries only the
                // sampler or the view that its PassBindings method set.
                imageInfos[i] = {b.sampler, b.view, VK_IMAGE_LAYOUT_GENERAL};
                write.pImageInfo = &imageInfos[i];
            }
            writes.push_back(write);
        }
        device_.vkUpdateDescriptorSets(device_.device, static_cast<uint32_t>(writes.size()),
                                       writes.data(), 0, nullptr);
    }
}

void Context::recordPasses(VkCommandBuffer cmd, const std::vector<Pass>& passes, bool profile) {
    auto dependency = [&](const VkMemoryBarrier2& barrier) {
        auto info = vkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
        info.memoryBarrierCount = 1;
        info.pMemoryBarriers = &barrier;
        device_.vkCmdPipelineBarrier2(cmd, &info);
    };
    // startBarrier_ and endBarrier_ bracket the whole list, independent of the per-pass hazard
    // barriers.
    dependency(startBarrier_);
    // Only the first profiled list resets the 128-query pool and writes query 0; later lists keep
    // appending to profileLabels_.
    if (profile && profileLabels_.empty()) {
        device_.vkCmdResetQueryPool(cmd, profilePool_, 0, 128);
        device_.vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, profilePool_, 0);
        profileLabels_.push_back("start");
    }
    HazardTracker hazards;
    for (const Pass& pass : passes) {
        // Skipped passes are recorded once per label in skippedLabels_ and emit no dispatch or
        // barrier.
        const std::string label = skipLabel(pass.name, pass.groupsX);
        if (skipsPass(skip_, label)) {
            if (std::find(skippedLabels_.begin(), skippedLabels_.end(), label) ==
                skippedLabels_.end())
                skippedLabels_.push_back(label);
            continue;
        }
        // The tracker collects what passes since the last barrier touched; a conflicting pass gets
        // passBarrier_ and starts a fresh set.
        if (hazards.needsBarrier(pass)) {
            dependency(passBarrier_);
            hazards.clear();
        }
        hazards.add(pass);
        device_.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline->pipeline);
        device_.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline->layout,
                                        0, 1, &pass.set, 0, nullptr);
        device_.vkCmdDispatch(cmd, pass.groupsX, pass.groupsY, 1);
        // While the label count is at most 127 a timestamp follows each pass, so the query index
        // never exceeds 127 within the 128 reset. The barrier before it orders all earlier work,
        // which is why the hazards are cleared too.
        if (profile && profileLabels_.size() <= 127) {
            dependency(passBarrier_);
            hazards.clear();
            device_.vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, profilePool_,
                                         static_cast<uint32_t>(profileLabels_.size()));
            profileLabels_.push_back(profileLabel(pass.name, pass.groupsX, pass.groupsY));
        }
    }
    dependency(endBarrier_);
}

}  // namespace quorvane::motion
