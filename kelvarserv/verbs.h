// The engine's command verbs: install, uninstall, start and stop its systemd service.
#pragma once

#include <string>

namespace kelvarserv {

// True when the word is one of the four verbs (compared exactly).
bool IsVerb(const std::string& word);
// Runs the verb and prints its one-line outcome; returns the process exit status, 1 when the
// verb failed.
int RunVerb(const std::string& verb);

}  // namespace kelvarserv
