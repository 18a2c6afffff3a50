#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <thread>
#include <utility>

namespace quarrix {

// Turns Ctrl-C and SIGTERM into a stop of the run, the way the window's Stop does: onStop
// cancels what is in flight at once. The signals are taken by a thread of their own, so
// nothing runs in a signal handler.
class StopOnSignal {
public:
    explicit StopOnSignal(std::function<void()> onStop) : onStop_(std::move(onStop))
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGUSR1); // our own, to end the thread
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        // Every signal is taken until the end, the first one stopping the run: a second
        // Ctrl-C must not end the process before what was found is written.
        thread_ = std::thread([this] {
            for (int signal = 0; sigwait(&signals_, &signal) == 0 && signal != SIGUSR1;) {
                if (received_ == 0) {
                    received_ = signal;
                    onStop_();
                }
            }
        });
    }
    ~StopOnSignal()
    {
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
        // Once a signal has stopped the run, the process only writes what was found and exits:
        // a later signal, or one still pending that the thread did not take before it ended,
        // must not end it sooner. They stay blocked to the end.
        sigset_t restored = previous_;
        if (received_ != 0) {
            sigaddset(&restored, SIGINT);
            sigaddset(&restored, SIGTERM);
        }
        pthread_sigmask(SIG_SETMASK, &restored, nullptr);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // The signal that stopped the run, or 0.
    int received() const { return received_; }

private:
    std::function<void()> onStop_;
    std::atomic<int> received_ = 0;
    sigset_t signals_{};
    sigset_t previous_{};
    std::thread thread_;
};

// Ctrl-C and SIGTERM, for a server that runs until one comes: blocked from its making on, in
// the thread that makes it and in every thread started after, so that wait() alone takes
// them.
class EndingSignals {
public:
    EndingSignals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    // Until one of them comes; which one.
    int wait() const
    {
        int signal = 0;
        sigwait(&set_, &signal);
        return signal;
    }

private:
    sigset_t set_{};
};

// The exit status of a run that a signal stopped, as a shell reports a program that the signal
// ended: 130 for Ctrl-C, 143 for SIGTERM. A run stopped for another reason than a signal
// reads as stopped by Ctrl-C.
inline int stoppedStatus(int signal)
{
    return 128 + (signal != 0 ? signal : SIGINT);
}

} // namespace quarrix
