/*
 * Passes each operation straight to a function of the matching route module and returns what that
 * function returns. No check, cache or state is added here, so a change in a route's result or
 * message text reaches the callers unaltered. Calls arrive through HelloServiceClient, which owns
 * a HelloService and is handed out by DialHelloService at the end. The route headers not included
 * here come in through hello.h.
 */
#include "kelvarconsole/mcservice/hello.h"

#include "internal/routers/dhost/dhost.h"
#include "internal/routers/node/node.h"

namespace mcservice {

namespace r = routers;

// The list routines return a bare vector, so the type carries no error and a caller sees only the
// rows it got. The lookups by id return a Result, which has to be checked before its value is
// used.
std::vector<models::DHost> HelloService::GetHostAll() { return r::dhost::UIAll(); }
utils::Result<models::DHost> HelloService::GetHostInfo(int64_t id) { return r::dhost::UIInfo(id); }
utils::Result<int64_t> HelloService::HostStore(const models::DHost& form) { return r::dhost::UIStore(form); }
utils::Status HelloService::DeHost(int64_t id) { return r::dhost::UIRemove(id); }
utils::Result<std::vector<DatabaseInfo>> HelloService::GetDatabaseInfo(int64_t dhost_id, int selection) {
  // The selection is handed on as it came; its range is not checked at this level.
  return r::database::GetDatabaseInfo(dhost_id, selection);
}

std::vector<models::Node> HelloService::GetNodeAll() { return r::node::UIAll(); }
utils::Result<models::Node> HelloService::GetNodeInfo(int64_t id) { return r::node::UIInfo(id); }
utils::Result<int64_t> HelloService::NodeStore(const models::Node& form) { return r::node::UIStore(form); }
utils::Status HelloService::DeNode(int64_t id) { return r::node::UIRemove(id); }

std::vector<models::Task> HelloService::GetTaskAll() { return r::task::UIAll(); }
utils::Result<int64_t> HelloService::TaskStore(const TaskForm& form) { return r::task::UIStore(form); }
// Touches the store side only as far as the route does; no engine address passes through this
// class, so telling the engine is left to the caller.
utils::Status HelloService::DeTask(int64_t id) { return r::task::UIRemove(id); }
utils::Status HelloService::EnableTask(int64_t id) { return r::task::UIEnable(id); }
utils::Status HelloService::DisableTask(int64_t id) { return r::task::UIDisable(id); }

utils::Result<LogPage> HelloService::GetTaskLogIndex(int64_t page, int64_t page_size, const LogFilter& filter) {
  // Page, page size and filter go on unchanged, with no clamping of zero or negative values here.
  return r::tasklog::UIIndex(page, page_size, filter);
}
utils::Result<models::TaskLog> HelloService::GetTaskLog(int64_t id) { return r::tasklog::UIRun(id); }

// The int in the Result is a flag and not a number of deleted rows, so callers should not display
// it as a count.
utils::Result<int> HelloService::DelTaskLogMonth(int months) { return r::tasklog::UIRemove(months); }

// The settings travel through out, while the returned Status only tells whether the call worked.
utils::Status HelloService::GetStorePathInfo(StorepathForm* out) { return r::gsetting::GetStoreInfo(out); }
utils::Status HelloService::StorepathInfo(const StorepathForm& form) { return r::gsetting::StorepathInfo(form); }

std::vector<models::Ftp> HelloService::GetFtpAll() { return r::myftp::UIAll(); }
utils::Result<models::Ftp> HelloService::GetFtpInfo(int64_t id) { return r::myftp::UIInfo(id); }
utils::Result<int64_t> HelloService::FtpStore(const FtpForm& form) { return r::myftp::UIStore(form); }
utils::Status HelloService::DeFtp(int64_t id) { return r::myftp::UIRemove(id); }
// Takes the form itself and not an id, so values can be tried before they are stored.
utils::Status HelloService::FtpTest(const FtpForm& form) { return r::myftp::UITest(form); }

std::vector<models::NetShare> HelloService::GetNetShareAll() { return r::netshare::UIAll(); }
utils::Result<models::NetShare> HelloService::GetNetShareInfo(int64_t id) { return r::netshare::UIInfo(id); }
utils::Result<int64_t> HelloService::NetShareStore(const NetShareForm& form) { return r::netshare::UIStore(form); }
utils::Status HelloService::DeNetShare(int64_t id) { return r::netshare::UIRemove(id); }
utils::Status HelloService::NetShareTest(const NetShareForm& form) { return r::netshare::UITest(form); }

std::vector<models::QiNiu> HelloService::GetQiNiuAll() { return r::qiniu::UIAll(); }
utils::Result<models::QiNiu> HelloService::GetQiNiuInfo(int64_t id) { return r::qiniu::UIInfo(id); }
utils::Result<int64_t> HelloService::QiNiuStore(const QiNiuForm& form) { return r::qiniu::UIStore(form); }
utils::Status HelloService::DeQiNiu(int64_t id) { return r::qiniu::UIRemove(id); }
utils::Status HelloService::QiNiuTest(const QiNiuForm& form) { return r::qiniu::UITest(form); }

std::vector<models::ControlCenter> HelloService::GetControlCenterAll(int64_t task_id) {
  // The argument is the id of a task, not of a control center entry, whereas the removal below
  // takes the entry's own id.
  return r::controlcenter::UIAll(task_id);
}
utils::Result<int64_t> HelloService::ControlCenterStore(const ControlCenterForm& form) {
  return r::controlcenter::UIStore(form);
}
utils::Status HelloService::DeControlCenter(int64_t id) { return r::controlcenter::UIRemove(id); }

HelloServiceClient DialHelloService(const std::string& /*network*/, const std::string& /*address*/) {
  // Each call builds a new client with its own HelloService; there is no shared connection to
  // close or to reuse.
  return HelloServiceClient{};
}

}  // namespace mcservice
