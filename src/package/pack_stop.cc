/*
 * The signal handlers here only store a number in one process-wide variable, which the pack phase
 * polls at its own pace. The constructor swaps the handlers in and the destructor puts back what
 * it replaced, going by installed_. Since the variable is shared, a second StopSignals made while
 * one lives would wipe its note.
 */
#include "package/pack_stop.h"

#include <cstdio>
#include <cstring>

namespace {

const int SIGNALS[StopSignals::COUNT] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t noted = 0;

void noteSignal(int signal) { noted = signal; }

}  // namespace

StopSignals::StopSignals() {
  noted = 0;
  for (size_t i = 0; i < COUNT; ++i) {
    struct sigaction current;
    // A null new action makes this call a pure query.
    if (sigaction(SIGNALS[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction note;
    std::memset(&note, 0, sizeof note);
    note.sa_handler = noteSignal;
    sigemptyset(&note.sa_mask);
    for (int signal : SIGNALS) sigaddset(&note.sa_mask, signal);
    // Reads and writes go on where they were; the phase looks at the note itself.
    note.sa_flags = SA_RESTART;
    installed_[i] = sigaction(SIGNALS[i], &note, &saved_[i]) == 0;
  }
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < COUNT; ++i) {
    // A skipped slot has nothing in saved_ to restore.
    if (installed_[i]) sigaction(SIGNALS[i], &saved_[i], nullptr);
  }
}

int stopSignal() { return noted; }

bool stopRequested() { return noted != 0; }

void endBySignal(int signal) {
  // Death by a signal skips the stdio flush of a normal exit.
  std::fflush(stdout);
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // If left blocked, the signal would stay pending and raise would return.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}
