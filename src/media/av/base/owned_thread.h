#pragma once
// A thread with exactly one owner, which joins it exactly once: when the owner
// goes, it first tells the thread to leave, then waits for it. So no thread of the
// writer outlives the object whose members it uses.
#include <functional>
#include <string>
#include <thread>

namespace media::av {

class OwnedThread {
public:
    OwnedThread() = default;
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;
    ~OwnedThread();

    // Runs body on a new thread named name; stop, called when the owner goes, makes
    // body return soon. Only one thread per owner: a second start is ignored.
    void start(const std::string& name, std::function<void()> stop, std::function<void()> body);
    bool started() const { return thread.joinable(); }
    bool isCurrent() const { return thread.get_id() == std::this_thread::get_id(); }

private:
    std::function<void()> stop;
    std::thread thread;
};

}  // namespace media::av
