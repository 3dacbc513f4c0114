// Preloaded into the test FTP server to give it the rename rule of servers that never replace an
// existing file when renaming (as on Windows): the rename fails and both files stay.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>

int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); }
