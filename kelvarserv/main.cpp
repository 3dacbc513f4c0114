// Engine entry: one of the service verbs, or run (the same process under systemd or in the
// foreground).
#include <signal.h>

#include <string>

#include "kelvarserv/program.h"
#include "kelvarserv/signals.h"
#include "kelvarserv/verbs.h"

int main(int argc, char** argv) {
  // A verb keeps the default actions, so that Ctrl-C interrupts it (and with it systemctl).
  if (argc > 1 && kelvarserv::IsVerb(argv[1])) return kelvarserv::RunVerb(argv[1]);
  kelvarserv::BlockStopSignals();
  // A peer closing its end while we write must cost that one transfer, not the engine; the
  // service manager starts services this way, and a foreground run must behave the same.
  ::signal(SIGPIPE, SIG_IGN);
  kelvarserv::Program program;
  return kelvarserv::RunHost(program);
}
