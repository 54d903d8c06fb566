#include "media/av/base/owned_thread.h"

#include <pthread.h>

namespace media::av {

OwnedThread::~OwnedThread() {
    if (!thread.joinable()) return;
    if (stop) stop();
    // An owner can go on its own thread only when that thread let the last
    // reference go from a callback. It cannot wait for itself; such a thread (a
    // requester) holds its own references to everything it still touches.
    if (isCurrent()) thread.detach();
    else thread.join();
}

void OwnedThread::start(const std::string& name, std::function<void()> stop_, std::function<void()> body) {
    if (thread.joinable()) return;
    stop = std::move(stop_);
    thread = std::thread([name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        body();
    });
}

}  // namespace media::av
