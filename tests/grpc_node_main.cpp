// grpc_node_process [PORT]: the test task node in a process of its own, so that no gRPC thread of
// the caller's process ever reads the caller's connections for it. Prints its port on a line,
// then serves until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/grpc_node.h"

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  auto node = testsupport::GrpcNode::Start(std::nullopt, port);
  if (!node.ok()) {
    std::fprintf(stderr, "grpc_node_process: %s\n", node.message().c_str());
    return 1;
  }
  std::printf("%d\n", (*node)->port());
  std::fflush(stdout);
  char c = 0;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
