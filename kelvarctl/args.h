// kelvarctl's sub-command lines: positional words and declared options (--name VALUE,
// --name=VALUE or a flag), and secrets, which come only from a prompt on the terminal or from
// standard input, never from the command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace kelvarctl {

struct OptionSpec {
  const char* name;  // without the dashes
  const char* value; // what the value is, for the help text; nullptr for a flag
  const char* help;
};

class Parsed {
 public:
  // Options not declared, a value missing, or a secret written on the command line are errors.
  static utils::Result<Parsed> Parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

  const std::vector<std::string>& words() const { return words_; }
  bool Has(const std::string& name) const { return values_.count(name) > 0; }
  // The option's value; fallback when it was not given.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // A whole number within [min, max]; the error names the option.
  utils::Result<int64_t> Int(const std::string& name, int64_t fallback, int64_t min, int64_t max) const;

 private:
  std::vector<std::string> words_;
  std::map<std::string, std::string> values_;
};

// A whole number within [min, max] given as `what`.
utils::Result<int64_t> ParseInt(const std::string& text, const std::string& what, int64_t min, int64_t max);

// Where secrets are read from: `in` for --NAME-stdin (one line), the terminal for --NAME.
class SecretSource {
 public:
  explicit SecretSource(std::istream& in) : in_(in) {}
  // The secret option NAME: empty and not given when neither --NAME nor --NAME-stdin is set.
  // The prompt asks twice when confirm is set, and the two must match.
  utils::Result<std::string> Read(const Parsed& p, const std::string& name, const std::string& prompt,
                                  bool confirm = false);
  static bool Given(const Parsed& p, const std::string& name) { return p.Has(name) || p.Has(name + "-stdin"); }

 private:
  std::istream& in_;
};

}  // namespace kelvarctl
