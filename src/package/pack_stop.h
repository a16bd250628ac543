// Requests to end the run that arrive while the pack phase works: SIGINT (the
// terminal's interrupt), SIGTERM (kill PID, a service manager) and SIGHUP (the
// terminal closed). While a StopSignals lives they only note their signal;
// the phase looks at the note between steps, removes the package it is
// writing and hands the signal back, to be raised again once it has returned.
#ifndef PACKAGE_PACK_STOP_H_
#define PACKAGE_PACK_STOP_H_

#include <signal.h>

#include <cstddef>

class StopSignals {
 public:
  // Clears the note and installs the handler for each of the three signals,
  // except one ignored when the object is made, which stays ignored.
  StopSignals();
  // Brings back the dispositions found; the note stays.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static const size_t COUNT = 3;

 private:
  struct sigaction saved_[COUNT];
  bool installed_[COUNT] = {};
};

// The signal noted since the last StopSignals was made, or 0.
int stopSignal();
// stopSignal() != 0.
bool stopRequested();

// Ends the process by `signal`, which a phase noted and handed back: standard
// output flushed, the signal's default action restored, unblocked and raised,
// so that the caller's shell sees the program ended by it.
void endBySignal(int signal);

#endif  // PACKAGE_PACK_STOP_H_
