#pragma once

// Ctrl+C, kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) ask a run to
// stop after the file in hand, so that what waits is finished and the files
// are each written whole or not at all, instead of ending the process there.

namespace cli {

// From now on those signals only set a flag.
void CatchInterruptions();
// Whether one has come.
bool Interrupted();
// The exit status of a command that an interruption stopped: 128 + the
// signal's number, as the shell reports a process it ended (130 for SIGINT,
// 143 for SIGTERM and SIGHUP alike).
int InterruptedStatus();

}  // namespace cli
