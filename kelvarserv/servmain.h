// The engine routine: start-up in its fixed order, then the control listener for the life of
// the process or, with the listener switched off, the signal watcher with a draining shutdown.
#pragma once

namespace kelvarserv {

inline constexpr const char* kEngineVersion = "2.2";

// Never returns while the engine runs; ends the process itself.
void servmain();

// Steps of the start-up, in call order (exposed for the program object and tests).
void runService();
void setEnvironment();
void initModule();
void upgradeIfNeed();
void failInterruptedRuns();
void catchSignal();
[[noreturn]] void shutdown();

}  // namespace kelvarserv
