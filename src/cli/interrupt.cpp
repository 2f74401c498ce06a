#include "cli/interrupt.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace cli {

namespace {

volatile std::sig_atomic_t gSignal = 0;

void Note(int signal) {
    // SIGHUP is a request to end, as SIGTERM is; both report 143.
    gSignal = signal == SIGHUP ? SIGTERM : signal;
}

}  // namespace

void CatchInterruptions() {
    struct sigaction action {};
    action.sa_handler = Note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool Interrupted() {
    return gSignal != 0;
}

int InterruptedStatus() {
    return 128 + (gSignal ? static_cast<int>(gSignal) : SIGINT);
}

}  // namespace cli
