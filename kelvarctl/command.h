// What every kelvarctl store command shares: the codes it takes and shows for stored numbers, the
// command context (streams, options, the operation set, the engine's address), the output in
// tables or JSON, and the steps each group repeats (an ID argument, a code option, "saved").
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/operations/mcservice/engine.h"
#include "internal/store/restore_tests.h"
#include "kelvarctl/args.h"
#include "kelvarctl/console.h"
#include "kelvarctl/ctl.h"

namespace kelvarctl {

using Json = nlohmann::ordered_json;

// ---- codes: the names kelvarctl takes and shows for the stored numbers ----

struct Code {
  const char* name;
  int value;
};
using Codes = std::vector<Code>;

extern const Codes kYesNo;
extern const Codes kLinkKinds;
// Which databases a backup takes.
extern const Codes kSelections;

std::string NameOf(const Codes& codes, int value);
// "a|b|c", for messages.
std::string Names(const Codes& codes);
// The code of a name (any letter case) or, where names are not numbers themselves, of the
// number itself.
utils::Result<int> CodeOf(const Codes& codes, const std::string& option, const std::string& text);

// ---- the command context ----

struct Ctx {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  Globals globals;
  std::string program_dir;
  SecretSource secrets{in};

  // The operation set's (or a check's) message, as it is.
  int Fail(const std::string& message);
  int Usage(const std::string& why);
  std::string EngineAddress() const;
  // The store holds the change already; an engine that cannot be told learns of it at its next
  // start, so this is a warning and the command still succeeds.
  void TellEngine(mcservice::TaskChange change, int64_t task_id);
  void Print(const Json& j);
  // Saved as asked, but something the user should know about now rather than at the first run.
  void Warn(const std::string& message);
};

using Handler = int (*)(Ctx&, const Parsed&);

struct Command {
  const char* group;
  const char* verb;     // empty: the group's own command ("restore ID")
  const char* args;     // positional arguments, for the help
  const char* summary;  // one line
  std::vector<OptionSpec> options;
  Handler run;
};

// ---- output ----

// A record shown as "Key: value" lines, or as its JSON object.
void Show(Ctx& ctx, const Json& j);
// A table of the keys' values (their names upper-cased as the heading), or the JSON array.
void Listing(Ctx& ctx, const Json& list, const std::vector<std::string>& keys);
// The record's secret as the output may name it: whether one is stored, never its value.
void SecretState(Json& j, const char* key, const std::string& secret);

// ---- shared steps ----

utils::Result<int64_t> IdArg(const Parsed& p, size_t index, const char* what);
// A code option's value, or the fallback when it was not given.
utils::Result<int> CodeOpt(const Parsed& p, const char* option, const Codes& codes, int fallback);
// "<what> <id> saved", or {"id": id} as JSON.
int Saved(Ctx& ctx, const char* what, int64_t id);
int Done(Ctx& ctx, const char* what, int64_t id, const char* verb);
// Has the engine run maintenance over the task's places (0: every backup task) and waits for its
// end: its progress goes to standard error as it comes, its output to standard output when
// `show_output`; the answer is the whole output. The error is the engine's reason or why it could
// not be asked.
utils::Result<std::string> RunInEngine(Ctx& ctx, ctlchan::MaintenanceKind kind, int64_t task_id, bool show_output);

#define KELVARCTL_TRY(var, expr) \
  auto var = (expr);             \
  if (!var.ok()) return ctx.Usage(var.message())

// ---- the groups, in the order the help lists them ----

const std::vector<Command>& InstanceCommands();
const std::vector<Command>& NodeCommands();
const std::vector<Command>& TaskCommands();
const std::vector<Command>& LogCommands();
const std::vector<Command>& BackupCommands();
// restore ID, restore status RUN, restore cancel RUN (they need the engine).
const std::vector<Command>& RestoreCommands();
// restore-test list; a test's report as JSON, which backup show prints too.
const std::vector<Command>& RestoreTestCommands();
Json RestoreTestJson(const models::RestoreTest& test);
// ftp, share, qiniu and link.
const std::vector<Command>& DestinationCommands();
// storage and admin.
const std::vector<Command>& StorageCommands();
const std::vector<Command>& RetentionCommands();

}  // namespace kelvarctl
