/*
 * Carries out the steps that the command handlers share: translating code names to stored numbers,
 * reading arguments, printing records and tables, and running maintenance in the engine. Results
 * go to the context's output stream while errors, warnings and progress go to its error stream, so
 * they do not mix with JSON. Fail and Usage write a message and return the exit status, which a
 * handler passes straight on. Anything that calls the engine takes its address from EngineAddress,
 * so the setting must be loaded before unless --server was given.
 */
#include "kelvarctl/command.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <thread>

#include "internal/base/app/app.h"
#include "internal/base/utils/format.h"

namespace kelvarctl {

const Codes kYesNo = {{"no", 0}, {"yes", 1}};
const Codes kLinkKinds = {{"share", 1}, {"ftp", 2}, {"qiniu", 3}};
const Codes kSelections = {{"all", 1}, {"user", 2}, {"chosen", 3}};

// A number that is not in the table is shown as its digits: with kLinkKinds, 2 gives "ftp" and 9
// gives "9".
std::string NameOf(const Codes& codes, int value) {
  for (const auto& c : codes)
    if (c.value == value) return c.name;
  return std::to_string(value);
}

std::string Names(const Codes& codes) {
  std::string out;
  for (const auto& c : codes) out += (out.empty() ? "" : "|") + std::string(c.name);
  return out;
}

// Only the text is lower-cased, so the names in a table must be lower case already. With
// kLinkKinds both "FTP" and "2" give 2. Where the first name starts with a digit, digits are
// matched as names only, so a name and another code's value cannot be confused.
utils::Result<int> CodeOf(const Codes& codes, const std::string& option, const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& c : codes)
    if (lower == c.name || (!std::isdigit(static_cast<unsigned char>(codes[0].name[0])) && lower == std::to_string(c.value)))
      return c.value;
  return utils::Status::Error(utils::Sprintf("--%s takes %s, not \"%s\"", option, Names(codes), text));
}

int Ctx::Fail(const std::string& message) {
  err << message << "\n";
  return kExitFailed;
}

int Ctx::Usage(const std::string& why) {
  err << "kelvarctl: " << why << " (kelvarctl --help shows the commands)\n";
  return kExitUsage;
}

std::string Ctx::EngineAddress() const {
  return globals.server.empty() ? mcservice::EngineAddress(app::GetSetting()) : globals.server;
}

void Ctx::TellEngine(mcservice::TaskChange change, int64_t task_id) {
  if (auto st = mcservice::TellEngine(EngineAddress(), change, task_id); !st.ok())
    err << "kelvarctl: warning: the engine was not told: " << st.message()
        << " (the store holds the change; the engine reads it at its next start)\n";
}

// The replace handler puts a substitute character where a string is not valid UTF-8; the default
// handler would throw.
void Ctx::Print(const Json& j) { out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }

void Ctx::Warn(const std::string& message) { err << "kelvarctl: warning: " << message << "\n"; }

namespace {

// Columns in a terminal: characters from the wide East Asian blocks take two.
size_t Width(const std::string& s) {
  // Each character's byte count is read from its first UTF-8 byte. Three and four bytes count as
  // two columns, so "备份" is six bytes long and four columns wide.
  size_t w = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    w += (len >= 3) ? 2 : 1;
    i += len;
  }
  return w;
}

void Table(std::ostream& out, const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(head.size());
  for (size_t i = 0; i < head.size(); ++i) widths[i] = Width(head[i]);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], Width(r[i]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (size_t i = 0; i < cells.size(); ++i) {
      s += cells[i];
      // Padding goes by columns, not bytes, plus a gap of two: under a heading "ID", the cell "7"
      // gets 2 - 1 + 2 = 3 spaces. The last cell is not padded.
      if (i + 1 < cells.size()) s += std::string(widths[i] - Width(cells[i]) + 2, ' ');
    }
    out << s << "\n";
  };
  line(head);
  for (const auto& r : rows) line(r);
}

}  // namespace

void Show(Ctx& ctx, const Json& j) {
  if (ctx.globals.json) return ctx.Print(j);
  for (const auto& [key, value] : j.items()) {
    ctx.out << key << ": ";
    if (value.is_string()) ctx.out << value.get<std::string>();
    else ctx.out << value.dump(-1, ' ', false, Json::error_handler_t::replace);
    ctx.out << "\n";
  }
}

// The keys choose the columns of the table only; JSON prints the items whole. A key that an item
// lacks, or holds as null, becomes an empty cell, so the columns stay aligned.
void Listing(Ctx& ctx, const Json& list, const std::vector<std::string>& keys) {
  if (ctx.globals.json) return ctx.Print(list);
  std::vector<std::vector<std::string>> rows;
  for (const auto& item : list) {
    std::vector<std::string> row;
    for (const auto& k : keys) {
      const Json& v = item.contains(k) ? item.at(k) : Json();
      row.push_back(v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump());
    }
    rows.push_back(std::move(row));
  }
  std::vector<std::string> head;
  for (std::string k : keys) {
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::toupper(c); });
    head.push_back(std::move(k));
  }
  Table(ctx.out, head, rows);
}

// The record's secret as the output may name it: whether one is stored, never its value.

void SecretState(Json& j, const char* key, const std::string& secret) { j[key] = !secret.empty(); }

utils::Result<int64_t> IdArg(const Parsed& p, size_t index, const char* what) {
  if (p.words().size() <= index) return utils::Status::Error(utils::Sprintf("missing %s", what));
  return ParseInt(p.words()[index], what, 1, std::numeric_limits<int64_t>::max());
}

utils::Result<int> CodeOpt(const Parsed& p, const char* option, const Codes& codes, int fallback) {
  if (!p.Has(option)) return fallback;
  return CodeOf(codes, option, p.Get(option));
}

int Saved(Ctx& ctx, const char* what, int64_t id) {
  if (ctx.globals.json) ctx.Print(Json{{"id", id}});
  else ctx.out << what << " " << id << " saved\n";
  return kExitOk;
}

int Done(Ctx& ctx, const char* what, int64_t id, const char* verb) {
  ctx.out << what << " " << id << " " << verb << "\n";
  return kExitOk;
}

utils::Result<std::string> RunInEngine(Ctx& ctx, ctlchan::MaintenanceKind kind, int64_t task_id, bool show_output) {
  const std::string address = ctx.EngineAddress();
  // The address is worked out once, so the start and the later reads go to the same engine.
  auto run = mcservice::StartMaintenance(address, task_id, kind);
  if (!run.ok()) return run.status();
  std::string output;
  ctlchan::MaintenanceRead read;
  for (;;) {
    auto state = mcservice::ReadMaintenance(address, *run, read);
    if (!state.ok()) return state.status();
    ctx.err << state->err << std::flush;
    if (show_output) ctx.out << state->out << std::flush;
    output += state->out;
    // Each answer says where the next read begins, so no output is printed twice or skipped.
    read = {state->out_next, state->err_next};
    // The end is judged only once the output is drained, so the last progress lines appear before
    // a failure is returned.
    if (state->drained()) {
      if (state->state == ctlchan::MaintenanceState::Phase::kFailed) return utils::Status::Error(state->message);
      return output;
    }
    // A run still going with all of its output read is asked again a little later.
    if (!state->more) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace kelvarctl
