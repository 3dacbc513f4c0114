/*
 * Checks template rendering, template errors, HTML decoding and the text form of a message, mostly
 * through tables of input and expected output. The rendering tests share the message kRun and run
 * CheckTemplate on the same templates, so the two functions cannot drift apart on what counts as
 * valid.
 */
#include "internal/connections/notify/template.h"

#include <gtest/gtest.h>

namespace notify {
namespace {

// The id is an int64_t, which covers the integer branch of Field. The output holds each printable
// character that EscapeHtml replaces, plus a line break that must pass unchanged.
const Message kRun = {{"task_id", int64_t{12}},
                      {"name", std::string("夜间备份 <prod>")},
                      {"status", std::string("失败")},
                      {"output", std::string("a & b < c > d \"q\" 's' 1+1\n第二行")}};

// The template the store seeds for mail and Slack.
constexpr const char* kPlainTemplate =
    "\n任务ID:  {{.TaskId}}\n任务名称: {{.TaskName}}\n状态:    {{.Status}}\n执行结果: {{.Result}}\n";

// The last case shows that an unknown field cuts the text short, dropping even the valid
// {{.TaskId}} after it, yet still counts as a valid template.
TEST(ParseNotifyTemplate, FillsAndEscapesEveryPlaceholder) {
  struct Case {
    std::string tpl;
    std::string want;
  };
  const Case cases[] = {
      {kPlainTemplate,
       "\n任务ID:  12\n任务名称: 夜间备份 &lt;prod&gt;\n状态:    失败\n执行结果: a &amp; b &lt; c &gt; d &#34;q&#34; "
       "&#39;s&#39; 1&#43;1\n第二行\n"},
      {"{{ .TaskId }}|{{.TaskId}}", "12|12"},
      {"<b>{{.Status}}</b> & more", "<b>失败</b> & more"},
      {"no placeholders }} at all", "no placeholders }} at all"},
      {"", ""},
      {"{{.Status}} then {{.Unknown}} never {{.TaskId}}", "失败 then "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseNotifyTemplate(c.tpl, kRun), c.want) << c.tpl;
    EXPECT_TRUE(CheckTemplate(c.tpl).ok()) << c.tpl;
  }
}

TEST(ParseNotifyTemplate, ZeroCharacterBecomesReplacement) {
  // The explicit length keeps the zero byte; built from the bare literal, the string would end
  // after "a".
  const Message m = {{"output", std::string("a\0b", 3)}};
  // The literal is split because "b" is a hex digit and would otherwise be read as part of \xBD.
  EXPECT_EQ(parseNotifyTemplate("{{.Result}}", m), "a\xEF\xBF\xBD" "b");
}

// One failure is seen two ways: rendering returns the reason as text, and CheckTemplate returns it
// as an invalid-input error.
TEST(ParseNotifyTemplate, BrokenTemplateBecomesTheMessage) {
  struct Case {
    std::string tpl;
    std::string want;
  };
  const Case cases[] = {
      {"ok {{.TaskId", "解析通知模板失败: template: notify:1: unclosed action"},
      {"line\nline\n{{}}", "解析通知模板失败: template: notify:3: missing value for command"},
      {"{{range .X}}", "解析通知模板失败: template: notify:1: unsupported action {{range .X}}; only {{.Field}} is allowed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseNotifyTemplate(c.tpl, kRun), c.want) << c.tpl;
    EXPECT_EQ(CheckTemplate(c.tpl).kind(), utils::ErrorKind::kInvalid) << c.tpl;
  }
}

// The round trip holds because raw has no zero byte, the one character whose escaping cannot be
// undone. The table then covers references the template code never writes, and near misses that
// must stay as they are.
TEST(UnescapeHtml, UndoesTheTemplateEscaping) {
  const std::string raw = Field(kRun, "output") + " <b>粗体</b>";
  const Message m = {{"output", raw}};
  EXPECT_EQ(UnescapeHtml(parseNotifyTemplate("{{.Result}}", m)), raw);
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"&quot;&apos;&nbsp;", "\"'\xC2\xA0"},
      {"&#x4e2d;&#20013;&#X4E2D;", "中中中"},
      {"AT&T & &unknown; &#xZZ; &", "AT&T & &unknown; &#xZZ; &"},
      {"&amp;lt;", "&lt;"},
      // Named entities beyond markup, as templates and outputs carry them; names keep their case.
      {"&copy; &hellip; &eacute;&Eacute; &mdash;&euro;&trade; &rarr; &thetasym; &yuml;", "© … éÉ —€™ → ϑ ÿ"},
      {"&EACUTE; &Copy;", "&EACUTE; &Copy;"},
      // Numbers of any length; out-of-range ones and zero become U+FFFD, 128-159 mean Windows-1252.
      {"&#0000000000065;&#x0000041;", "AA"},
      {"&#0;&#x110000;&#99999999999;&#xD800;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#128;&#150;&#x99;", "€–™"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeHtml(c.in), c.want) << c.in;
}

// The keys are given in reverse, so the expected text shows that the order comes from the message
// and not from insertion.
TEST(MessageText, ListsKeysInOrder) {
  EXPECT_EQ(MessageText({{"task_type", int64_t{3}}, {"name", std::string("x")}}), "map[name:x task_type:3]");
}

}  // namespace
}  // namespace notify
