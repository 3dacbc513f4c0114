// What the console's task panels and log page show, decided without widgets: the readable
// schedule, the kind of a task, the outcome of a run, the time format, log paging and the
// panels' component names.
#pragma once

#include <cstdint>
#include <string>

#include "internal/clients/ctlchan/wire.h"

namespace mcservice {

// "2024-03-01 08:05:09" in the time's own zone; the zero time gives "0001-01-01 00:00:00".
std::string FormatTime(const ctlchan::TimeInfo& t);

// An expression read as "每天 02:30", "每15分钟", "每90分钟", "每6小时", "每3天 23:05",
// "每周一、三、五 00:00", "每月1、15日 02:30", "每年1、6月的1日、最后一天 02:30" or
// "仅一次 2027-01-31 23:00"; any other expression is returned as it is.
std::string ScheduleText(const std::string& spec);

// "数据库备份(mysql)", "SQL脚本(sqlserver)"; without the instance's type when it is unknown.
std::string TaskKindText(int task_type, int protocol, int database_type);

// A task-log status as the log page and the task panel show it.
struct RunOutcome {
  std::string text;  // 失败, 运行中, 成功, 跳过
  bool failed = false;
};
RunOutcome OutcomeOf(int log_status);

// The log page's paging: a page below 1 is 1, a size below 1 is 20.
struct LogPaging {
  int64_t page = 1;
  int64_t size = 20;
};
LogPaging NormalisePaging(int64_t page, int64_t size);
// "共N行".
std::string TotalText(int64_t total);

// 32 lower-case hexadecimal digits from 16 cryptographically random bytes; fatal when the random
// source fails.
std::string GetGuid();
// "FmTaskPanel" and a fresh GetGuid: the component name of every created panel.
std::string PanelName();

}  // namespace mcservice
