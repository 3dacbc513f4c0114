// A seam for tests of the share client: a test may swap functions of the SMB library on each new
// connection, to make one step fail against a real server.
#pragma once

#include <libsmbclient.h>

namespace mysmb {

// Runs on every client's library context once it is set up, before it connects; nullptr: none.
void SetContextHookForTest(void (*hook)(SMBCCTX*));

}  // namespace mysmb
