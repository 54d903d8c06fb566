#pragma once
// What every writer input shares: its state in the writer's core, the thread that
// runs a requested block whenever the input can take more, and the steps the
// writer takes it through (prepare, add its track, begin, end).
#include <functional>
#include <memory>
#include <string>

#include "media/av/base/owned_thread.h"
#include "media/av/writer/writer_core.h"
#include "media/writer.h"

namespace media::av {

class InputBase : public WriterInput {
public:
    explicit InputBase(std::shared_ptr<WriterCore> core);
    // The input holds nobody back any more; its requester leaves.
    ~InputBase() override;

    void setExpectsMediaDataInRealTime(bool) override {}
    void setMediaTimeScale(int32_t) override {}
    void setTransform(const AffineTransform&) override {}
    bool isReadyForMoreMediaData() override;
    void requestMediaDataWhenReady(const std::string& label, std::function<void()> block) override;

    // Opens the encoder; false when the settings cannot be written here.
    virtual bool prepare(std::string& error) = 0;
    // Adds the input's track to the movie.
    virtual bool addTrack(std::string& error) = 0;
    // Writing has started.
    virtual void begin() {}
    // The timescale in which this input's track is exact, or 0.
    virtual int32_t exactTimescale() const = 0;
    virtual bool isSound() const { return false; }
    // Finishing: no more samples; returns once the track is complete or never will be.
    virtual void end() = 0;

    // The input's threads are to leave (the writer was cancelled or went).
    void requestStop();
    // requestStop, then wait until a requested block that is running has finished
    // its run, unless it runs on this very thread.
    void stopAfterRunningBlock();

    const std::shared_ptr<InputState>& state() const { return state_; }
    bool prepared = false;  // set up on the thread that sets the writer up, before writing starts
    bool added = false;     // guarded by the core's mutex

protected:
    bool acceptingLocked() const;
    // Marks the input finished once; true only the first time and while the writer
    // still writes, when the caller is to complete the track.
    bool markFinishedOnce();

    std::shared_ptr<WriterCore> core;
    std::shared_ptr<InputState> state_;

private:
    OwnedThread requester;
};

}  // namespace media::av
