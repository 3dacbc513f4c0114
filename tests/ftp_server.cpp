/*
 * Prepares a private vsftpd instance on disk and runs it as a child process. Start works in a
 * fixed order: folders and their owner, password file and PAM service, port, configuration text,
 * then the launch and a wait for the port. The configuration and the folder helpers look up the
 * same guest account, so files a test plants belong to the account that sessions run as. Stop ends
 * the process and removes the PAM service file, the one file written outside the temporary folder.
 */
#include "tests/ftp_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

namespace testsupport {
namespace {

// An upper bound, not a delay: WaitForPort returns as soon as the port answers or the process
// ends.
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr const char* kPamDir = "/etc/pam.d";

// vsftpd drops to this account for virtual users; the package creates "ftp".
struct passwd* GuestAccount() {
  // The result points into storage that a later getpwnam call may overwrite. Null means that
  // neither account exists.
  struct passwd* pw = ::getpwnam("ftp");
  return pw ? pw : ::getpwnam("nobody");
}

}  // namespace

FtpServer::FtpServer() {
  // /etc/pam.d is shared by the whole machine, so the process id separates test programs and the
  // counter separates servers within one: the first server of process 4242 gets the suffix
  // "-4242-0".
  static std::atomic<int> counter{0};
  pam_service_ = "morvik-test-ftp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

FtpServer::~FtpServer() { Stop(); }

// Only the last folder changes owner: for "a/b" a missing "a" is created too, but only "a/b" goes
// to the guest.
void FtpServer::MakeFolder(const std::string& relative) const {
  const std::string path = root() + "/" + relative;
  std::filesystem::create_directories(path);
  if (struct passwd* guest = GuestAccount()) {
    if (::chown(path.c_str(), guest->pw_uid, guest->pw_gid) != 0) throw std::runtime_error("chown " + path);
  }
}

void FtpServer::PutFile(const std::string& relative, const std::string& content) const {
  const std::filesystem::path path = root() + "/" + relative;
  // Gives the parent's path as seen from root(), which MakeFolder expects: "a/b.txt" becomes "a".
  MakeFolder(std::filesystem::relative(path.parent_path(), root()).string());
  WriteFile(path.string(), content);
  if (struct passwd* guest = GuestAccount()) {
    if (::chown(path.c_str(), guest->pw_uid, guest->pw_gid) != 0) throw std::runtime_error("chown " + path.string());
  }
}

// May run twice, for instance after a failed start and again from the destructor. The error_code
// overload keeps the removal from throwing there.
void FtpServer::Stop() {
  process_.Stop();
  std::error_code ec;
  std::filesystem::remove(std::string(kPamDir) + "/" + pam_service_, ec);
}

std::string FtpServer::Start(FtpMode mode, const FtpOptions& options) {
  namespace fs = std::filesystem;
  struct passwd* guest = GuestAccount();
  if (guest == nullptr) return "no account \"ftp\" or \"nobody\" for vsftpd's virtual user";
  // vsftpd's session runs as the guest account and must reach the chroot folder.
  ::chmod(dir_.path().c_str(), 0755);
  fs::create_directories(root());
  // vsftpd confines itself here when it needs no file access, so the folder stays empty and is not
  // handed to the guest.
  fs::create_directories(dir_ / "empty");
  // An anonymous session may write only below its chroot folder, as anonymous servers in the field do.
  const uid_t root_owner = options.anonymous_upload ? 0 : guest->pw_uid;
  const gid_t root_group = options.anonymous_upload ? 0 : guest->pw_gid;
  if (::chown(root().c_str(), root_owner, root_group) != 0) return "chown " + root() + " failed";

  // Option -6 makes a salted SHA-512 crypt hash, the form kept in the password file. Its line end
  // is cut so that the file holds one "user:hash" line.
  auto hash = RunCommand({"openssl", "passwd", "-6", kPassword});
  if (hash.exit_code != 0) return "openssl passwd: " + hash.output;
  while (!hash.output.empty() && hash.output.back() == '\n') hash.output.pop_back();
  WriteFile(dir_ / "passwd", std::string(kUser) + ":" + hash.output + "\n");
  // The file name must equal pam_service_name in the configuration below. With nodelay, PAM asks
  // for no delay of its own after a wrong password, which leaves the timing to
  // login_delay_seconds.
  WriteFile(std::string(kPamDir) + "/" + pam_service_,
            "auth required pam_pwdfile.so nodelay pwdfile=" + (dir_ / "passwd") +
                "\naccount required pam_permit.so\nsession required pam_permit.so\n");

  port_ = testsupport::FreePort();
  // background=NO keeps vsftpd in the process that ServerProcess tracks, so Stop and Running see
  // the real server. allow_writeable_chroot is needed because the guest normally owns root(), and
  // vsftpd otherwise refuses a writable chroot folder.
  std::string conf =
      "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
      "\nbackground=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
      "guest_enable=YES\nguest_username=" + std::string(guest->pw_name) +
      "\nvirtual_use_local_privs=YES\nlocal_root=" + root() +
      "\nchroot_local_user=YES\nallow_writeable_chroot=YES\nsecure_chroot_dir=" + (dir_ / "empty") +
      "\npam_service_name=" + pam_service_ +
      "\nuserlist_enable=NO\ndelay_failed_login=" + std::to_string(options.login_delay_seconds) +
      "\ndelay_successful_login=" + std::to_string(options.login_delay_seconds) + "\ncheck_shell=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
      "pasv_enable=YES\npasv_address=127.0.0.1\nconnect_from_port_20=NO\nxferlog_enable=YES\n"
      "log_ftp_protocol=YES\nvsftpd_log_file=" + (dir_ / "vsftpd.log") + "\nsyslog_enable=NO\n";
  if (mode != FtpMode::kPlain) {
    if (auto err = MakeTlsFiles(dir_.path(), &tls_); !err.empty()) return err;
    // Both logins and transfers must use TLS. Turning off require_ssl_reuse admits clients whose
    // data connections do not resume the control connection's session.
    conf += "ssl_enable=YES\nrsa_cert_file=" + tls_.server_cert + "\nrsa_private_key_file=" + tls_.server_key +
            "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=NO\n"
            "ssl_tlsv1=YES\nssl_sslv2=NO\nssl_sslv3=NO\nssl_ciphers=HIGH\n";
    // Implicit mode expects TLS from the first byte; without this line the client connects in
    // clear text and asks for TLS.
    if (mode == FtpMode::kImplicitTls) conf += "implicit_ssl=YES\n";
  }
  if (options.anonymous_upload) {
    // Uploads readable by everyone, so that a read-back of what was stored is allowed.
    conf += "anonymous_enable=YES\nno_anon_password=YES\nftp_username=" + std::string(guest->pw_name) +
            "\nanon_root=" + root() +
            "\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
            "anon_world_readable_only=NO\nanon_umask=022\n";
  } else {
    conf += "anonymous_enable=NO\n";
  }
  if (options.idle_session_seconds > 0) {
    conf += "idle_session_timeout=" + std::to_string(options.idle_session_seconds) + "\n";
  }
  if (!options.denied_commands.empty()) {
    std::string list;
    // {"RNFR", "RNTO"} becomes "RNFR,RNTO".
    for (const auto& command : options.denied_commands) list += (list.empty() ? "" : ",") + command;
    conf += "cmds_denied=" + list + "\n";
  }
  WriteFile(dir_ / "vsftpd.conf", conf);

  // The session processes inherit the limit and the preloaded library from the listener.
  std::vector<std::string> argv;
  // Each wrapper replaces itself with the command after it, so the tracked process id ends up
  // being vsftpd's. The size limit holds for every file the server writes, its log included.
  if (options.file_size_limit > 0) {
    argv = {"prlimit", "--fsize=" + std::to_string(options.file_size_limit), "--"};
  }
  if (options.rename_keeps_existing) argv.insert(argv.end(), {"env", "LD_PRELOAD=" MORVIK_FTP_NOREPLACE});
  argv.insert(argv.end(), {"vsftpd", dir_ / "vsftpd.conf"});
  if (auto err = process_.Start(argv, dir_ / "vsftpd.log"); !err.empty()) return err;
  if (!process_.WaitForPort(port_, kStartTimeout)) {
    const std::string log = Log();
    Stop();
    return "vsftpd did not listen on 127.0.0.1:" + std::to_string(port_) + "; its log:\n" + log;
  }
  return "";
}

}  // namespace testsupport
