// Notification templates: "{{.TaskId}}", "{{.TaskName}}", "{{.Status}}" and "{{.Result}}" filled
// from a finished run's message, every inserted value escaped for HTML text.
#pragma once

#include <string>

#include "internal/base/utils/status.h"
#include "internal/connections/notify/queue.h"

namespace notify {

// Renders the template with the message's "task_id", "name", "status" and "output". A template
// that does not parse yields "解析通知模板失败: %s" with the reason; a placeholder naming another
// field ends the text where it stands.
std::string parseNotifyTemplate(const std::string& tpl, const Message& msg);

// Whether the template parses: an invalid-input error with the reason when it does not.
utils::Status CheckTemplate(const std::string& tpl);

// Decodes HTML character references: every named entity of HTML 4 (&amp; &eacute; &hellip; ...)
// and &apos;, and numeric ones (&#34; &#x2B;), each ended by ";". Anything else, including a lone
// "&" or an unknown name, stays as it is.
std::string UnescapeHtml(const std::string& text);

// The text as it may stand between the quotes of a JSON string: quotes, backslashes and every
// control character escaped, however many there are; invalid UTF-8 becomes U+FFFD.
std::string EscapeJsonString(const std::string& text);

// The message's value under key as text (integers in decimal); empty when absent.
std::string Field(const Message& msg, const std::string& key);

// The message as "map[key:value ...]", keys in order.
std::string MessageText(const Message& msg);

}  // namespace notify
