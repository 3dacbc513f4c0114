// Packing and uploads against the raw tools on the same data in the same run: an archive through
// libzelqlib.so vs 7zz with the same switches; an upload to the local vsftpd vs `curl -T`, to the
// local smbd vs `smbclient put`, and to the Qiniu emulator vs the same parts sent by curl. Runs are
// interleaved and the best of each side compared (other work only ever adds time). The engine side
// runs in a child process of its own, which reports its own wall time and peak resident memory.
// MORVIK_BENCH_ARCHIVE_MB, MORVIK_BENCH_TRANSFER_MB and MORVIK_BENCH_REPEATS make a quick run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "bench/results.h"
#include "bench/run_program.h"
#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/clients/cloudstore/qiniu.h"
#include "internal/clients/mftp/mftp.h"
#include "internal/clients/mysmb/mysmb.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"
#include "tests/qiniu_server.h"
#include "tests/smb_server.h"
#include "zelqlib/zelqlib.h"

// Times the engine's archiving and uploading against command-line tools and turns the results into
// an exit status: 0 when the goals are met, 1 when one is missed, 2 when a run cannot be made.
// Main writes the sample data, starts each test server and gives Compare two callbacks, one for
// the tool and one for the engine. The engine callback starts this same binary again through
// RunEngine; that process enters Child, does one operation and leaves its figures in a small file
// for RunEngine to read. Compare calls the tool before the engine in every round, and the Qiniu
// case relies on that order.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Used by both sides of the archive case: Child puts it in ZipInfo, while Main feeds it to 7zz on
// standard input.
constexpr const char* kPassword = "bench-Pa55";
// 7z, "1-急速压缩", LZMA2, AES-256 with encrypted names: what the engine packs by default for speed.
constexpr uint16_t kFormat = 1, kLevel = 2, kMethod = 1, kEncryption = 1;
// A bare -p makes 7zz ask for the password, so the run needs one on standard input. The level,
// method and encryption here have to stay in step with the constants above, or the two sides no
// longer do the same work.
const std::vector<std::string> kSevenZipSwitches = {"-bso0", "-bsp0", "-y", "-sccUTF-8", "-spd", "-t7z",
                                                    "-mx=1", "-m0=LZMA2", "-p", "-mhe=on"};
// The goals are upper limits on engine time divided by tool time. At 1.05, an engine run of 10.5 s
// against 10 s for the tool still passes.
constexpr double kArchiveGoal = 1.05;
constexpr double kFtpGoal = 1.10;
constexpr double kSmbGoal = 1.10;
constexpr double kQiniuGoal = 1.20;
// A strict limit: a peak of exactly 64 misses it. A child that kept the default 1024 MB payload in
// memory would miss it by far.
constexpr double kFtpMemoryGoalMb = 64;

// Status 2 keeps "could not measure" apart from the 1 that Main returns for a missed goal.
[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "transfer_bench: " << what << std::endl;
  std::exit(2);
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
};

// Runs a program to its end (standard output dropped, `input` on standard input); the bench
// stops when it cannot start or fails.
double RunTool(const std::vector<std::string>& args, const std::string& input = "",
               const std::vector<std::string>& extra_env = {}) {
  // RunProgram takes the environment before the input, the reverse of this function's own
  // parameters.
  const benchproc::ChildResult r = benchproc::RunProgram(args, extra_env, input);
  if (!r.started) Fail("cannot start " + args[0]);
  if (r.status != 0) Fail(args[0] + " failed");
  return r.seconds;
}

// The engine side in a child process: `self --child <kind> <result file> args...`.
Run RunEngine(const std::string& self, const std::string& kind, const std::vector<std::string>& args,
              const fs::path& work) {
  // The rounds share one result path. A child writes it only on success, and a failed child ends
  // the bench inside RunTool, so figures of an earlier round are not read as new ones.
  const std::string result = (work / "engine-result").string();
  std::vector<std::string> all = {self, "--child", kind, result};
  all.insert(all.end(), args.begin(), args.end());
  // The time RunTool returns is dropped on purpose, as it would charge the engine for starting the
  // process; the child's own figure is used instead.
  RunTool(all);
  Run r;
  std::ifstream(result) >> r.seconds >> r.peak_mb;
  return r;
}

// Compressible text much like a dump: INSERT lines of numbers and hashes-like words.
void WriteSample(const fs::path& path, long megabytes) {
  std::ofstream out(path, std::ios::binary);
  // The fixed seed gives the same bytes for the same size on every run, so figures of separate
  // runs can be compared.
  std::mt19937_64 rng(42);
  const long target = megabytes * 1024 * 1024;
  std::string line;
  // The size is checked before a line is added, so the file ends on a whole line and may pass the
  // target by less than one line.
  for (long written = 0, row = 0; written < target; written += static_cast<long>(line.size()), ++row) {
    char buf[256];
    // One draw fills three columns. With r = 1000977 the customer is 977 and the amount is 529
    // (1000977 % 977), while the hash column shows all of r as zero-padded hex.
    const auto r = rng();
    const int n = std::snprintf(buf, sizeof buf, "INSERT INTO `t` VALUES (%ld,'%016lx','customer-%lu',%lu,'%s');\n",
                                row, static_cast<unsigned long>(r), static_cast<unsigned long>(r % 100000),
                                static_cast<unsigned long>(r % 977), row % 3 ? "paid" : "open");
    line.assign(buf, static_cast<size_t>(n));
    out << line;
  }
}

// The vector must not be empty, so Compare needs at least one round.
double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Interleaves `repeats` rounds of the tool and the engine and records the ratio of the best runs and
// the engine's peak memory.
bool Compare(const std::string& name, int repeats, double goal, const std::function<double()>& tool,
             const std::function<Run()>& engine, double memory_goal_mb = 0) {
  std::vector<double> raw, ours;
  double peak = 0;
  for (int i = 0; i < repeats; ++i) {
    benchproc::SettleDisk();
    raw.push_back(tool());
    benchproc::SettleDisk();
    const Run r = engine();
    ours.push_back(r.seconds);
    // Time is judged by the best round, memory by the worst.
    peak = std::max(peak, r.peak_mb);
    std::printf("  %s, round %d: tool %.2f s, engine %.2f s (peak %.1f MB)\n", name.c_str(), i + 1, raw.back(),
                ours.back(), r.peak_mb);
  }
  // With tool runs of 10.4, 10.0 and 10.9 s and engine runs of 10.6, 10.3 and 11.0 s, this is 10.3
  // / 10.0 = 1.03.
  const double ratio = Best(ours) / Best(raw);
  bool ok = benchresults::Figure(name + " / raw tool", ratio, "x", benchresults::Goal("<= %.2f", goal), ratio <= goal);
  // A goal of 0, the default, means the peak is reported but not judged.
  const bool memory_met = memory_goal_mb <= 0 || peak < memory_goal_mb;
  // &= does not short-circuit, so the memory figure is recorded even after the time goal was
  // missed.
  ok &= benchresults::Figure(name + " engine peak memory", peak, "MB",
                             memory_goal_mb > 0 ? benchresults::Goal("< %.0f", memory_goal_mb) : "none", memory_met);
  return ok;
}

std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

std::string Base64UrlSafe(const std::string& s) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, and the resize to its
  // returned length drops it again. The 9 bytes of "raw/1.bin" need a buffer of 13 and leave 12
  // characters.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(s.data()),
                                                 static_cast<int>(s.size()))));
  // The result becomes one level of a URL path, where a '/' would split it. Any '=' padding stays.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// The same resumable upload the engine makes, part for part, with one curl per request.
struct CurlQiniu {
  // Not owned: the server must outlive this object.
  const testsupport::QiniuServer* server;
  fs::path parts_dir;
  // md5s[n - 1] belongs to the part file named n, since part numbers start at 1.
  std::vector<std::string> md5s;

  // Cuts the file into the engine's parts beforehand, so the timed run only sends.
  void Prepare(const fs::path& file) {
    const int64_t size = static_cast<int64_t>(fs::file_size(file));
    // Asking the engine's own function for the size keeps both sides at the same number of
    // requests.
    auto part = cloudstore::PartSizeFor(size);
    if (!part.ok()) Fail(part.message());
    fs::create_directories(parts_dir);
    std::ifstream in(file, std::ios::binary);
    // The last part may be shorter: a size of 10 with parts of 4 gives lengths 4, 4 and 2.
    for (int64_t offset = 0, n = 1; offset < size; offset += *part, ++n) {
      std::string data(static_cast<size_t>(std::min(*part, size - offset)), '\0');
      in.read(data.data(), static_cast<std::streamsize>(data.size()));
      std::ofstream(parts_dir / std::to_string(n), std::ios::binary) << data;
      md5s.push_back(Md5Hex(data));
    }
  }

  std::string Curl(const std::vector<std::string>& args, const fs::path& out) const {
    // With -f an HTTP error makes curl exit non-zero, which RunTool turns into the end of the
    // bench, so callers get only the body of a successful answer.
    std::vector<std::string> all = {"curl", "-sS", "-f", "--cacert", server->ca_file(), "-o", out.string()};
    all.insert(all.end(), args.begin(), args.end());
    RunTool(all);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Opens the upload, sends the parts in order, then completes it with the list of etags. Prepare
  // must have run first, and the returned time includes starting a curl process for each request.
  double Send(const std::string& key) const {
    const auto start = std::chrono::steady_clock::now();
    const std::string auth =
        "Authorization: UpToken " + cloudstore::UploadToken(testsupport::QiniuServer::kAccessKey,
                                                            testsupport::QiniuServer::kSecretKey,
                                                            testsupport::QiniuServer::kBucket, std::time(nullptr) + 3600);
    const std::string base = server->url() + "/buckets/" + testsupport::QiniuServer::kBucket + "/objects/" +
                             Base64UrlSafe(key) + "/uploads";
    // Overwritten by each request; it can share the folder with the parts because their names are
    // plain numbers.
    const fs::path answer = parts_dir / "answer";
    const auto started = nlohmann::json::parse(Curl({"-X", "POST", "-H", auth, base}, answer));
    const std::string id = started.at("uploadId");
    nlohmann::json parts = nlohmann::json::array();
    for (size_t n = 1; n <= md5s.size(); ++n) {
      const auto sent = nlohmann::json::parse(
          Curl({"-X", "PUT", "-H", auth, "-H", "Content-Type: application/octet-stream", "-H",
                "Content-MD5: " + md5s[n - 1], "--data-binary", "@" + (parts_dir / std::to_string(n)).string(),
                base + "/" + id + "/" + std::to_string(n)},
               answer));
      // The etag comes from the server's answer to this part, and the completing request has to
      // pair it with the same number.
      parts.push_back({{"etag", sent.at("etag")}, {"partNumber", n}});
    }
    const nlohmann::json body = {{"parts", parts}, {"fname", "bench.bin"}};
    Curl({"-X", "POST", "-H", auth, "-H", "Content-Type: application/json", "--data-binary", body.dump(),
          base + "/" + id},
         answer);
    return Seconds(std::chrono::steady_clock::now() - start).count();
  }
};

mftp::Server FtpDestination(int port) {
  mftp::Server ftp;
  ftp.id = 1;
  ftp.host = "127.0.0.1";
  ftp.port = port;
  // The folder Main creates on the server before the first round.
  ftp.base_path = "/up";
  ftp.tls_mode = mftp::kPlain;
  ftp.user = testsupport::FtpServer::kUser;
  ftp.password = testsupport::FtpServer::kPassword;
  return ftp;
}

// The engine side of one round, timed inside the child; prints "seconds peak-MB" to the result file.
int Child(const std::string& kind, const std::string& result, const std::vector<std::string>& a) {
  logger::SetRunMode("production");
  std::string failure;
  // The clock starts inside the child, so process start-up stays out of the figure, but the
  // setting-up done in the branches below counts.
  const auto start = std::chrono::steady_clock::now();
  if (kind == "archive" && a.size() == 2) {
    // ZipInfo takes pointers to mutable characters, so these local copies must live until
    // CompressFile returns.
    std::string pwd = kPassword, pak = a[0], file = a[1];
    char* data[] = {file.data()};
    ZipInfo info{pwd.data(), pak.data(), data, 1, kFormat, kLevel, kMethod, kEncryption, 0};
    CompressFile(&info);
    // The archive branch learns of a failure only from this text; as in the other branches, empty
    // means success.
    failure = CompressFileLastError();
  } else if (kind == "ftp" && a.size() == 2) {
    failure = mftp::UploadFile(a[1], "engine", "bench.bin", FtpDestination(std::stoi(a[0]))).message();
  } else if (kind == "smb" && a.size() == 1) {
    failure = mysmb::TransportShare(testsupport::SmbServer::kUser, testsupport::SmbServer::kPassword,
                                    "\\\\127.0.0.1\\" + std::string(testsupport::SmbServer::kShare), a[0], "engine",
                                    "bench.bin")
                  .message();
  } else if (kind == "qiniu" && a.size() == 5) {
    setting::Setting s;
    // Plays the part that --cacert plays for curl: the emulator presents a certificate from its
    // own CA.
    s.TrustedCAFile = a[2];
    s.QiniuUcHost = a[1];
    app::SetSetting(s);
    app::InitEnvIn(a[0], app::kVersionText);
    failure = cloudstore::QiNiuUpload(testsupport::QiniuServer::kAccessKey, testsupport::QiniuServer::kSecretKey,
                                      testsupport::QiniuServer::kBucket, a[3], a[4])
                  .message();
  } else {
    // A known kind with the wrong number of arguments ends up here too.
    failure = "unknown child " + kind;
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  if (!failure.empty()) {
    std::cerr << "transfer_bench child " << kind << ": " << failure << std::endl;
    return 1;
  }
  // ru_maxrss is the peak over the whole life of the process, which is why each round needs a
  // fresh child. Linux gives it in KiB, so 65536 is reported as 64 MB.
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::ofstream(result) << seconds << " " << usage.ru_maxrss / 1024.0 << "\n";
  return 0;
}

int Main(const std::string& self) {
  const long archive_mb = benchresults::EnvNumber("MORVIK_BENCH_ARCHIVE_MB", 500);
  const long transfer_mb = benchresults::EnvNumber("MORVIK_BENCH_TRANSFER_MB", 1024);
  const int repeats = static_cast<int>(benchresults::EnvNumber("MORVIK_BENCH_REPEATS", 3));
  // Packing keeps both cores busy, so anything else on the machine slows a round of either side by
  // up to a fifth; the best of five is steady where the best of three was not.
  const int archive_repeats = static_cast<int>(benchresults::EnvNumber("MORVIK_BENCH_ARCHIVE_REPEATS", 5));
  testsupport::TempDir work("transfer-bench");
  const fs::path dir = work.path();
  // Missed goals only clear this flag, so the remaining cases still run and report.
  bool ok = true;

  {
    const fs::path sample = dir / "sample.sql";
    WriteSample(sample, archive_mb);
    std::printf("archive of %ld MB, %d rounds\n", archive_mb, archive_repeats);
    const fs::path raw = dir / "raw.7z", ours = dir / "engine.7z";
    ok &= Compare(
        "libzelqlib 7z archive", archive_repeats, kArchiveGoal,
        [&] {
          // 7zz's "a" command updates an archive that already exists, so a leftover one would
          // change the work of the next round.
          fs::remove(raw);
          std::vector<std::string> args = {"7zz", "a"};
          args.insert(args.end(), kSevenZipSwitches.begin(), kSevenZipSwitches.end());
          args.insert(args.end(), {"--", raw.string(), sample.string()});
          return RunTool(args, std::string(kPassword) + "\n", {"LC_ALL=C.UTF-8"});
        },
        [&] {
          fs::remove(ours);
          return RunEngine(self, "archive", {ours.string(), sample.string()}, dir);
        });
    fs::remove(sample);
    fs::remove(raw);
    fs::remove(ours);
  }

  // One payload serves all three upload cases, so it stays until the end.
  const fs::path payload = dir / "bench.bin";
  WriteSample(payload, transfer_mb);
  std::printf("uploads of %ld MB, %d rounds\n", transfer_mb, repeats);
  {
    testsupport::FtpServer ftp;
    if (const std::string err = ftp.Start(testsupport::FtpMode::kPlain); !err.empty()) Fail("vsftpd: " + err);
    ftp.MakeFolder("up");
    // curl -T does not create missing folders by default, so its target has to exist before the
    // first round.
    ftp.MakeFolder("up/raw");
    const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/up/raw/bench.bin";
    const std::string user = std::string(testsupport::FtpServer::kUser) + ":" + testsupport::FtpServer::kPassword;
    ok &= Compare(
        "FTP upload to vsftpd", repeats, kFtpGoal,
        [&] { return RunTool({"curl", "-sS", "-f", "-u", user, "-T", payload.string(), url}); },
        [&] { return RunEngine(self, "ftp", {std::to_string(ftp.port()), payload.string()}, dir); }, kFtpMemoryGoalMb);
  }
  {
    testsupport::SmbServer smb;
    if (const std::string err = smb.Start(); !err.empty()) Fail("smbd: " + err);
    // Made straight on the server's disk, outside the timed run.
    fs::create_directories(fs::path(smb.share_dir()) / "engine");
    const std::string user = std::string(testsupport::SmbServer::kUser) + "%" + testsupport::SmbServer::kPassword;
    ok &= Compare(
        "SMB upload to smbd", repeats, kSmbGoal,
        [&] {
          return RunTool({"smbclient", "//127.0.0.1/" + std::string(testsupport::SmbServer::kShare), "-U", user, "-c",
                          "put \"" + payload.string() + "\" raw.bin"});
        },
        [&] { return RunEngine(self, "smb", {payload.string()}, dir); });
  }
  {
    testsupport::QiniuServer qiniu;
    if (const std::string err = qiniu.Start(); !err.empty()) Fail("Qiniu emulator: " + err);
    CurlQiniu curl{&qiniu, dir / "parts", {}};
    // Called once, ahead of Compare, so that cutting and hashing are not counted against curl.
    curl.Prepare(payload);
    const fs::path engine_dir = dir / "qiniu-engine";
    fs::create_directories(engine_dir);
    // The tool callback raises this and the engine callback reuses it: round 1 sends raw/1.bin,
    // then engine/1.bin. Every round thus uploads to a new key.
    int round = 0;
    ok &= Compare(
        "Qiniu resumable upload to the emulator", repeats, kQiniuGoal,
        [&] { return curl.Send("raw/" + std::to_string(++round) + ".bin"); },
        [&] {
          // Child reads these by position, a[0] to a[4], so their order must match its qiniu
          // branch.
          return RunEngine(self, "qiniu",
                           {engine_dir.string(), qiniu.url(), qiniu.ca_file(), payload.string(),
                            "engine/" + std::to_string(round) + ".bin"},
                           dir);
        });
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Four entries cover the program, the switch, the kind and the result path; Child checks the
  // number of arguments that follow.
  if (argc >= 4 && std::string(argv[1]) == "--child") {
    return Child(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  // The link gives the running binary's full path however it was started, so RunEngine does not
  // depend on argv[0] or the current folder.
  return Main(fs::canonical("/proc/self/exe").string());
}
