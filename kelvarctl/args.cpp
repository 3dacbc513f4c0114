/*
 * Splits a sub-command's arguments into words and declared options, and fetches secrets from the
 * terminal or standard input. Parse checks each option against the specs and fills a Parsed, which
 * Get and Int then query by name. SecretSource::Read looks in that Parsed to see which source was
 * asked for, so parsing has to come first. Errors travel back as a Status rather than being
 * printed here.
 */
#include "kelvarctl/args.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <istream>

#include "internal/base/utils/format.h"

namespace kelvarctl {
namespace {

// Option names that carry a secret when given as a flag; a value beside them on the command line
// would show in `ps` and the shell's history.
bool IsSecretFlag(const std::string& name) { return name == "password" || name == "secret-key"; }

// The terminal of the process, without echo, for one line.
utils::Result<std::string> AskTerminal(const std::string& prompt) {
  // Opening the terminal directly lets the prompt work even when standard input is redirected.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return utils::Status::Error("no terminal to ask for the " + prompt + " on; give it on standard input instead");
  termios saved{};
  // Echo is changed, and later restored, only if the current settings could be read.
  const bool tty = ::tcgetattr(fd, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  const std::string ask = prompt + ": ";
  (void)!::write(fd, ask.data(), ask.size());
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  if (tty) ::tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  // Drops the carriage return of a line that ended in CR LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

utils::Result<int64_t> ParseInt(const std::string& text, const std::string& what, int64_t min, int64_t max) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text: "12x" stops at the x and is refused, as are "+5", a
  // leading space and a value too large for 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    return utils::Status::Error(utils::Sprintf("%s must be a whole number from %d to %d, not \"%s\"", what, min, max, text));
  return v;
}

utils::Result<Parsed> Parsed::Parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  Parsed p;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "--" and anything with a single dash, such as "-5", count as words.
    if (!a.starts_with("--") || a == "--") {
      p.words_.push_back(a);
      continue;
    }
    const size_t eq = a.find('=');
    // In "--size=20" the equals sign is at index 6, so the name is the 4 characters from index 2,
    // "size", and the value is "20".
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return name == s.name; });
    if (spec == specs.end()) return utils::Status::Error("unknown option --" + name);
    if (spec->value == nullptr) {
      if (eq != std::string::npos) {
        if (IsSecretFlag(name))
          return utils::Status::Error("--" + name + " never takes its value on the command line (it would show in "
                                      "ps): give --" + name + " alone to be asked, or --" + name + "-stdin");
        return utils::Status::Error("--" + name + " takes no value");
      }
      // The empty entry is what makes Has true for a flag.
      p.values_[name] = "";
      continue;
    }
    if (eq != std::string::npos) {
      p.values_[name] = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, even with leading dashes, and steps over
      // it. A repeated option keeps its last value.
      p.values_[name] = args[++i];
    } else {
      return utils::Status::Error(utils::Sprintf("--%s needs %s", name, spec->value));
    }
  }
  return p;
}

std::string Parsed::Get(const std::string& name, const std::string& fallback) const {
  const auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

utils::Result<int64_t> Parsed::Int(const std::string& name, int64_t fallback, int64_t min, int64_t max) const {
  // The fallback is returned as it is, without the range check.
  if (!Has(name)) return fallback;
  return ParseInt(Get(name), "--" + name, min, max);
}

utils::Result<std::string> SecretSource::Read(const Parsed& p, const std::string& name, const std::string& prompt,
                                              bool confirm) {
  if (p.Has(name) && p.Has(name + "-stdin"))
    return utils::Status::Error("give either --" + name + " or --" + name + "-stdin, not both");
  if (p.Has(name + "-stdin")) {
    std::string line;
    // Fails only if there is nothing left to read; an empty line is accepted as an empty secret.
    if (!std::getline(in_, line)) return utils::Status::Error("--" + name + "-stdin: nothing on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (!p.Has(name)) return std::string();
  auto first = AskTerminal(prompt);
  if (!first.ok() || !confirm) return first;
  auto again = AskTerminal(prompt + " (again)");
  if (!again.ok()) return again;
  if (*again != *first) return utils::Status::Error("两次密码输入不同！");
  return first;
}

}  // namespace kelvarctl
