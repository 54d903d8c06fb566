#include "process/stop_signals.h"

#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>

#include "process/console.h"

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

const char* nameOf(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

void stopOnSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A file grown past the size limit (RLIMIT_FSIZE) is a full disk like any
    // other: the write fails with EFBIG and the job ends on it, removing its
    // output, instead of being killed with the partial file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

void startStopSignalWaiter() {
    const sigset_t set = stopSignals();
    // Never joined: it waits until the process ends, by its own fail or another.
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        fail(std::string("stopped by signal ") + nameOf(signal));
    }).detach();
}
