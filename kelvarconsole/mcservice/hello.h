// The operation set the console's forms (and kelvarctl) call: HelloServiceClient, obtained from
// DialHelloService, forwards each operation to the same-named routine of HelloService, which runs
// it in this process on the shared store through the route modules. No Qt, no connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/destinations.h"
#include "internal/models/dhost.h"
#include "internal/models/node.h"
#include "internal/models/task.h"
#include "internal/routers/controlcenter/controlcenter.h"
#include "internal/routers/database/database.h"
#include "internal/routers/gsetting/gsetting.h"
#include "internal/routers/myftp/myftp.h"
#include "internal/routers/netshare/netshare.h"
#include "internal/routers/qiniu/qiniu.h"
#include "internal/routers/task/task.h"
#include "internal/routers/tasklog/tasklog.h"
#include "internal/modules/utils/status.h"

namespace mcservice {

using FtpForm = routers::myftp::Form;
using NetShareForm = routers::netshare::NetShareForm;
using QiNiuForm = routers::qiniu::Form;
using ControlCenterForm = routers::controlcenter::ControlCenterForm;
using TaskForm = routers::task::Form;
using StorepathForm = routers::gsetting::StorepathForm;
using LogPage = routers::tasklog::LogPage;
using LogFilter = routers::tasklog::LogFilter;
using DatabaseInfo = routers::database::DatabaseInfo;

// The routines behind the operation set. Every failure's text is the message the forms show.
class HelloService {
 public:
  // Hosts follow the pattern most groups below repeat: a list, a lookup by id, a store that yields
  // an int64_t, and a removal that yields only a Status.
  std::vector<models::DHost> GetHostAll();
  utils::Result<models::DHost> GetHostInfo(int64_t id);
  // Hosts and nodes are stored from the model type itself, so a record read with the lookup can be
  // edited and passed back without conversion.
  utils::Result<int64_t> HostStore(const models::DHost& form);
  utils::Status DeHost(int64_t id);
  // selection: 1 all databases, 2 without the system databases, 3 chosen ones (all listed).
  utils::Result<std::vector<DatabaseInfo>> GetDatabaseInfo(int64_t dhost_id, int selection);

  // Remote task nodes; a deleted node's links to tasks go with it.
  std::vector<models::Node> GetNodeAll();
  utils::Result<models::Node> GetNodeInfo(int64_t id);
  // The value is the node's id. SaveNode treats form.Id above 0 as a change of an existing node: a
  // form with Id 7 leads it to collect the tasks on node 7, while one with Id 0 gives it a new id
  // and an empty task list.
  utils::Result<int64_t> NodeStore(const models::Node& form);
  // The links to tasks are gone afterwards, so a caller that needs the affected tasks must read
  // them first, as DeleteNode does.
  utils::Status DeNode(int64_t id);

  // Tasks have no lookup by id in this set; a caller that wants one task picks it from this list.
  std::vector<models::Task> GetTaskAll();
  utils::Result<int64_t> TaskStore(const TaskForm& form);
  utils::Status DeTask(int64_t id);
  utils::Status EnableTask(int64_t id);  // enable
  utils::Status DisableTask(int64_t id);  // disable

  // An omitted filter means a default-constructed LogFilter.
  utils::Result<LogPage> GetTaskLogIndex(int64_t page, int64_t page_size, const LogFilter& filter = {});
  utils::Result<models::TaskLog> GetTaskLog(int64_t id);
  // The done flag, 1 on success.
  utils::Result<int> DelTaskLogMonth(int months);

  // The reading half of a pair whose names differ mainly by "Get"; StorepathInfo, which takes the
  // form as const, is the writing half.
  utils::Status GetStorePathInfo(StorepathForm* out);
  utils::Status StorepathInfo(const StorepathForm& form);

  std::vector<models::Ftp> GetFtpAll();
  utils::Result<models::Ftp> GetFtpInfo(int64_t id);
  // Takes the route's form type, not the models::Ftp that the lookup returns, so an edited record
  // has to be turned into a form first. Network shares and QiNiu entries work the same way.
  utils::Result<int64_t> FtpStore(const FtpForm& form);
  utils::Status DeFtp(int64_t id);
  // Reports through the Status alone and takes no id, so an unsaved form can be tested.
  utils::Status FtpTest(const FtpForm& form);

  std::vector<models::NetShare> GetNetShareAll();
  utils::Result<models::NetShare> GetNetShareInfo(int64_t id);
  utils::Result<int64_t> NetShareStore(const NetShareForm& form);
  utils::Status DeNetShare(int64_t id);
  utils::Status NetShareTest(const NetShareForm& form);

  std::vector<models::QiNiu> GetQiNiuAll();
  utils::Result<models::QiNiu> GetQiNiuInfo(int64_t id);
  utils::Result<int64_t> QiNiuStore(const QiNiuForm& form);
  utils::Status DeQiNiu(int64_t id);
  utils::Status QiNiuTest(const QiNiuForm& form);

  // Entries are listed per task, and there is no lookup by id, so a single entry is found by going
  // through its task's list.
  std::vector<models::ControlCenter> GetControlCenterAll(int64_t task_id);
  utils::Result<int64_t> ControlCenterStore(const ControlCenterForm& form);
  utils::Status DeControlCenter(int64_t id);
};

// The forms' handle on the operation set, under the names they call.
class HelloServiceClient {
 public:
  // Some names differ between the two classes: HostAll, HostInfo, NodeAll, NodeInfo and TaskAll
  // here stand for routines with a "Get" prefix in HelloService. Renaming one side means adjusting
  // the forwarding line, not the callers.
  std::vector<models::DHost> HostAll() { return s_.GetHostAll(); }
  utils::Result<models::DHost> HostInfo(int64_t id) { return s_.GetHostInfo(id); }
  utils::Result<int64_t> HostStore(const models::DHost& form) { return s_.HostStore(form); }
  utils::Status DeHost(int64_t id) { return s_.DeHost(id); }
  utils::Result<std::vector<DatabaseInfo>> GetDatabaseInfo(int64_t dhost_id, int selection) {
    return s_.GetDatabaseInfo(dhost_id, selection);
  }

  // NodeRows calls this together with TaskAll to list each node with the ids of its tasks; the two
  // reads are separate calls, not one snapshot.
  std::vector<models::Node> NodeAll() { return s_.GetNodeAll(); }
  utils::Result<models::Node> NodeInfo(int64_t id) { return s_.GetNodeInfo(id); }
  utils::Result<int64_t> NodeStore(const models::Node& form) { return s_.NodeStore(form); }
  utils::Status DeNode(int64_t id) { return s_.DeNode(id); }

  std::vector<models::Task> TaskAll() { return s_.GetTaskAll(); }
  // Spelled TaskStory on this side and TaskStore in the service; callers depend on this spelling.
  utils::Result<int64_t> TaskStory(const TaskForm& form) { return s_.TaskStore(form); }
  utils::Status DeTask(int64_t id) { return s_.DeTask(id); }
  utils::Status EnableTask(int64_t id) { return s_.EnableTask(id); }
  utils::Status DisableTask(int64_t id) { return s_.DisableTask(id); }

  // The default filter is repeated because default arguments belong to each declaration. The
  // client always passes its filter on explicitly, so changing the default in HelloService alone
  // would have no effect on calls made through here.
  utils::Result<LogPage> GetTaskLogIndex(int64_t page, int64_t page_size, const LogFilter& filter = {}) {
    return s_.GetTaskLogIndex(page, page_size, filter);
  }
  utils::Result<models::TaskLog> GetTaskLog(int64_t id) { return s_.GetTaskLog(id); }
  utils::Result<int> DelTaskLogMonth(int months) { return s_.DelTaskLogMonth(months); }

  utils::Status GetStorePathInfo(StorepathForm* out) { return s_.GetStorePathInfo(out); }
  // Writes the settings, unlike GetStorePathInfo above; note the capital P, which the service's
  // StorepathInfo lacks.
  utils::Status StorePathInfo(const StorepathForm& form) { return s_.StorepathInfo(form); }

  std::vector<models::Ftp> GetFtpAll() { return s_.GetFtpAll(); }
  utils::Result<models::Ftp> GetFtpInfo(int64_t id) { return s_.GetFtpInfo(id); }
  utils::Result<int64_t> FtpStore(const FtpForm& form) { return s_.FtpStore(form); }
  utils::Status DeFtp(int64_t id) { return s_.DeFtp(id); }
  utils::Status FtpTest(const FtpForm& form) { return s_.FtpTest(form); }

  std::vector<models::NetShare> GetNetShareAll() { return s_.GetNetShareAll(); }
  utils::Result<models::NetShare> GetNetShareInfo(int64_t id) { return s_.GetNetShareInfo(id); }
  utils::Result<int64_t> NetShareStore(const NetShareForm& form) { return s_.NetShareStore(form); }
  utils::Status DeNetShare(int64_t id) { return s_.DeNetShare(id); }
  utils::Status NetShareTest(const NetShareForm& form) { return s_.NetShareTest(form); }

  std::vector<models::QiNiu> GetQiNiuAll() { return s_.GetQiNiuAll(); }
  utils::Result<models::QiNiu> GetQiNiuInfo(int64_t id) { return s_.GetQiNiuInfo(id); }
  utils::Result<int64_t> QiNiuStore(const QiNiuForm& form) { return s_.QiNiuStore(form); }
  utils::Status DeQiNiu(int64_t id) { return s_.DeQiNiu(id); }
  utils::Status QiNiuTest(const QiNiuForm& form) { return s_.QiNiuTest(form); }

  // Expects a task's id, while DeControlCenter below expects the id of one entry.
  std::vector<models::ControlCenter> GetControlCenterAll(int64_t task_id) { return s_.GetControlCenterAll(task_id); }
  utils::Result<int64_t> ControlCenterStore(const ControlCenterForm& form) { return s_.ControlCenterStore(form); }
  utils::Status DeControlCenter(int64_t id) { return s_.DeControlCenter(id); }

 private:
  // Held by value and without data members, so copies of a client share nothing and need no
  // clean-up. Its routines are not const, which is why the client's are not either and helpers
  // such as NodeRows take a non-const reference.
  HelloService s_;
};

// The arguments are accepted and not used: the set runs in this process, so this never fails.
HelloServiceClient DialHelloService(const std::string& network, const std::string& address);

}  // namespace mcservice
