// A stand-in for a GPU that runs one-shot submissions late, installed in a
// device's function table. While armed, the next submission with a fence (a
// one-shot) goes to the queue behind a gate that the stand-in holds shut, so
// it and everything submitted after it wait, as behind slow work. Fence waits
// spend virtual time meanwhile, and the wait that reaches the end of the
// delay opens the gate. No real time passes, so teardown paths that wait
// long run in an instant.
#pragma once

#include <cstdint>

#include "engine/device.h"

namespace quorvane::motion::test {

class LateOneShots {
public:
    // Only one at a time: the table entries are plain function pointers.
    explicit LateOneShots(Device& device);
    ~LateOneShots();
    LateOneShots(const LateOneShots&) = delete;
    LateOneShots& operator=(const LateOneShots&) = delete;

    // The next one-shot runs `lateNs` of fence-wait time after its submission.
    void arm(uint64_t lateNs);

    // What the late one-shot met: teardown destroying its command pool before
    // it ran, or its timeline signal already reached by another signal.
    bool destroyedBeforeItRan() const;
    bool signalledTwice() const;
    // Its gate is still shut: nothing has waited long enough for it.
    bool stillHeld() const;
};

}  // namespace quorvane::motion::test
