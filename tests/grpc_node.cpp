/*
 * Runs an in-process gRPC server whose Run method answers according to the command text, so a test
 * can choose success, failure or a hang. Each call is recorded under a mutex before it is
 * answered, and Calls returns a copy of that record. Start builds the credentials and the server,
 * and Shutdown, also run by the destructor, cancels what is still running and waits for it.
 */
#include "tests/grpc_node.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "task.grpc.pb.h"

namespace testsupport {
namespace {

constexpr std::chrono::milliseconds kSleepPoll{10};

// An unreadable file gives an empty string, which Start turns into an error for the TLS files.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TaskService final : public rpc::Task::Service {
 public:
  grpc::Status Run(grpc::ServerContext* ctx, const rpc::TaskRequest* req, rpc::TaskResponse* resp) override {
    // The remaining time is cut to whole seconds: a deadline 4.9 seconds away is recorded as 4.
    GrpcNodeCall call{req->command(), req->timeout(), req->id(), ctx->peer(),
                      std::chrono::duration_cast<std::chrono::seconds>(ctx->deadline() - std::chrono::system_clock::now())};
    {
      // Handlers may run on several gRPC threads at once. The lock ends before the command is
      // acted on, so Calls can already see a sleeping call without waiting for it.
      std::lock_guard lock(mu);
      calls.push_back(call);
    }
    const std::string& cmd = req->command();
    if (cmd.rfind("echo ", 0) == 0) {
      resp->set_output(cmd.substr(5));
    } else if (cmd.rfind("fail ", 0) == 0) {
      // "fail out|why" gives output "out" and error "why"; "fail out" gives error "failed". The
      // gRPC status stays OK, so the failure travels in the response alone.
      const std::string rest = cmd.substr(5);
      const size_t bar = rest.find('|');
      resp->set_output(rest.substr(0, bar));
      resp->set_error(bar == std::string::npos ? "failed" : rest.substr(bar + 1));
    } else if (cmd == "sleep") {
      // Polling lets the handler notice a cancelled call, which Shutdown relies on to finish.
      while (!ctx->IsCancelled() && std::chrono::system_clock::now() < ctx->deadline())
        std::this_thread::sleep_for(kSleepPoll);
      return grpc::Status(grpc::StatusCode::CANCELLED, "node stopped waiting");
    } else {
      resp->set_output("ran: " + cmd);
    }
    return grpc::Status::OK;
  }

  mutable std::mutex mu;
  std::vector<GrpcNodeCall> calls;  // guarded by mu
};

}  // namespace

// gRPC may still have a name lookup of a failed connection in flight when a test program exits;
// the resolver library's buffer for it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcares.so\n"; }

// The server keeps a pointer to the service, and members are destroyed in reverse order, so the
// service must stay declared first.
struct GrpcNode::Impl {
  TaskService service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

utils::Result<std::unique_ptr<GrpcNode>> GrpcNode::Start(const std::optional<GrpcNodeTls>& tls, int port, const std::string& ip) {
  auto impl = std::make_unique<Impl>();
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (tls) {
    // A client without a certificate signed by ca_file fails the handshake.
    grpc::SslServerCredentialsOptions opts(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    opts.pem_root_certs = Slurp(tls->ca_file);
    opts.pem_key_cert_pairs.push_back({Slurp(tls->key_file), Slurp(tls->cert_file)});
    if (opts.pem_root_certs.empty() || opts.pem_key_cert_pairs[0].private_key.empty() ||
        opts.pem_key_cert_pairs[0].cert_chain.empty())
      return utils::Status::Error("test node: TLS files missing or empty: " + tls->cert_file);
    creds = grpc::SslServerCredentials(opts);
  }
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose. The bound port is stored in impl->port during BuildAndStart,
  // and it stays 0 when binding fails.
  builder.AddListeningPort(ip + ":" + std::to_string(port), creds, &impl->port);
  builder.RegisterService(&impl->service);
  // The engine pings idle connections every 20 s; a node must accept that.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 1000);
  // Idle connections have no open call, and pings on them would otherwise count against the
  // client.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  impl->server = builder.BuildAndStart();
  if (!impl->server || impl->port == 0) return utils::Status::Error("test node: cannot listen on " + ip + ":" + std::to_string(port));
  return std::unique_ptr<GrpcNode>(new GrpcNode(std::move(impl)));
}

GrpcNode::GrpcNode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GrpcNode::~GrpcNode() { Shutdown(); }

int GrpcNode::port() const { return impl_->port; }

std::vector<GrpcNodeCall> GrpcNode::Calls() const {
  std::lock_guard lock(impl_->service.mu);
  return impl_->service.calls;
}

void GrpcNode::Shutdown() {
  if (impl_->server) {
    // A deadline of now cancels running calls instead of waiting for them. After the reset a
    // second Shutdown does nothing, while port() and Calls() keep working.
    impl_->server->Shutdown(std::chrono::system_clock::now());
    impl_->server->Wait();
    impl_->server.reset();
  }
}

}  // namespace testsupport
