#include "media/av/writer/writer_input.h"

#include <chrono>

namespace media::av {

namespace {

// Runs block whenever the input can take more, until the input is finished or
// stopped. It touches only what it holds itself (the core, the input's state and
// the block), never the input: a block may let the input's last reference go.
void runRequests(const std::shared_ptr<WriterCore>& core, const std::shared_ptr<InputState>& state,
                 const std::function<void()>& block) {
    bool ranAfterStop = false;
    std::unique_lock lock(core->mutex);
    state->requester = std::this_thread::get_id();
    while (true) {
        core->changed.wait(lock, [&] { return state->finished || state->stopped || core->readyLocked(*state); });
        if (state->finished || state->stopped) return;
        // A failed or cancelled writer is ready, so the block runs once more and
        // finds out through a refused append; then there is nothing left to ask.
        if (core->status != WriterStatus::writing) {
            if (ranAfterStop) return;
            ranAfterStop = true;
        }
        state->blockRunning = true;
        state->blockSawFull = false;
        lock.unlock();
        block();
        lock.lock();
        state->blockRunning = false;
        core->changed.notify_all();
        // A block that returned while the input can still take more has nothing at
        // hand: give it a moment before asking again. One that stopped because it
        // heard the input was full is called again as soon as there is room, even
        // when the room came before it returned: a pause then would stall the pump
        // until some other event woke it.
        if (!state->blockSawFull && !state->finished && !state->stopped && core->status == WriterStatus::writing &&
            core->readyLocked(*state))
            core->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

}  // namespace

InputBase::InputBase(std::shared_ptr<WriterCore> core_)
    : core(std::move(core_)), state_(std::make_shared<InputState>()) {}

InputBase::~InputBase() {
    std::lock_guard lock(core->mutex);
    state_->finished = true;
    state_->stopped = true;
    core->changed.notify_all();
}

bool InputBase::isReadyForMoreMediaData() {
    std::lock_guard lock(core->mutex);
    const bool ready = core->readyLocked(*state_);
    if (state_->blockRunning && state_->requester == std::this_thread::get_id()) state_->blockSawFull = !ready;
    return ready;
}

void InputBase::requestMediaDataWhenReady(const std::string& label, std::function<void()> block) {
    std::lock_guard lock(core->mutex);
    if (requester.started() || state_->stopped || state_->finished) return;
    auto stop = [core = core, state = state_] {
        std::lock_guard stopping(core->mutex);
        state->stopped = true;
        core->changed.notify_all();
    };
    requester.start(label, std::move(stop), [core = core, state = state_, block = std::move(block)] {
        runRequests(core, state, block);
    });
}

void InputBase::requestStop() {
    std::lock_guard lock(core->mutex);
    state_->stopped = true;
    core->changed.notify_all();
}

void InputBase::stopAfterRunningBlock() {
    std::unique_lock lock(core->mutex);
    state_->stopped = true;
    core->changed.notify_all();
    core->changed.wait(lock, [&] {
        return !state_->blockRunning || state_->requester == std::this_thread::get_id();
    });
}

bool InputBase::acceptingLocked() const {
    return core->status == WriterStatus::writing && core->sessionStarted && !state_->finished && added;
}

bool InputBase::markFinishedOnce() {
    std::lock_guard lock(core->mutex);
    if (state_->finished) return false;
    state_->finished = true;
    core->changed.notify_all();
    return core->status == WriterStatus::writing;
}

}  // namespace media::av
