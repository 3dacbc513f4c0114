// The notification template renderer. Input: template, NUL, task id, NUL, task name, NUL,
// status, NUL, the run's output.
#include <cstdint>
#include <string>

#include "fuzz/fields.h"
#include "internal/connections/notify/template.h"

namespace {

// What a value reads as once a browser has decoded the rendered HTML: NUL is shown as U+FFFD.
std::string AsShown(const std::string& value) {
  std::string out;
  for (char c : value) out += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::Fields(data, size, 5);
  notify::Message msg{{"name", f[2]}, {"status", f[3]}, {"output", f[4]}};
  if (!f[1].empty()) msg["task_id"] = f[1];
  const std::string html = notify::parseNotifyTemplate(f[0], msg);
  // Values are escaped: markup comes only from the template.
  if (f[0].find('<') == std::string::npos)
    fuzz::Check(html.find('<') == std::string::npos, "a value added markup", html);
  // And the escaping is undone exactly by the decoder the other channels use.
  const std::string only_output = notify::parseNotifyTemplate("{{.Result}}", msg);
  fuzz::Check(notify::UnescapeHtml(only_output) == AsShown(f[4]), "escaped value does not decode to itself", only_output);
  return 0;
}
