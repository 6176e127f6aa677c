#pragma once
// The daemon's life: start-up, the in-process restart, the stop and the interrupt path. One
// lifecycle lock serialises the service transitions; once stopped, the agent stays stopped.

#include <string>

namespace agent {

// The program's entry: the start-up sequence, then the wait on the exit queue; the process
// ends here with status 0.
[[noreturn]] void Main();

// Logging from the log configuration, the defaults when it cannot be read.
void initializeLogger();
// Start-up's initialisation of the service: on an enrolled device the scheduler, the default
// jobs (`fresh` at start-up) and the push channel; nothing more otherwise. Does nothing when a
// restart initialised the service first or a stop came first.
void initializeService(bool fresh);
// Stops the jobs, and the push channel too unless the process is `exiting`.
void stopService(bool exiting);
// Stops and initialises the service again in the same process, re-reading the settings; before
// start-up's initialisation, it is the first one (fresh). Does nothing once stopped.
void restartService();
// Stops the trigger listeners and the jobs and lets the main task end the process.
void exitApp();
// Removes the file at `path` when there is one, with root's rights.
void unlinkSocket(const std::string& path);

}  // namespace agent
