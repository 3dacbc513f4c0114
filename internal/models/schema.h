// The declaration of every table of the store: one per record, in the order the installers
// create them. Record operations and migrations take their tables from here.
#pragma once

#include <vector>

#include "internal/models/catalogue.h"
#include "internal/models/destinations.h"
#include "internal/models/dhost.h"
#include "internal/models/node.h"
#include "internal/models/settings.h"
#include "internal/models/sqlmap.h"
#include "internal/models/task.h"
#include "internal/models/task_host.h"
#include "internal/models/task_log.h"
#include "internal/models/users.h"

namespace models {

const Table<Task>& TaskTable();
const Table<User>& UserTable();
const Table<TaskLog>& TaskLogTable();
const Table<Setting>& SettingTable();
const Table<LoginLog>& LoginLogTable();
const Table<TaskHost>& TaskHostTable();
const Table<DHost>& DHostTable();
const Table<TaskDataHost>& TaskDataHostTable();
const Table<GSetting>& GSettingTable();
const Table<NetShare>& NetShareTable();
const Table<ControlCenter>& ControlCenterTable();
const Table<QiNiu>& QiNiuTable();
const Table<Ftp>& FtpTable();
const Table<Node>& NodeTable();
const Table<CliUser>& CliUserTable();
const Table<CliHost>& CliHostTable();
const Table<CliSetting>& CliSettingTable();
const Table<Backup>& BackupTable();
const Table<BackupCopy>& BackupCopyTable();

// The sixteen shared tables (the last two: the catalogue of backups), then the three console tables, each in creation order.
std::vector<const TableDef*> SharedTables();
std::vector<const TableDef*> ConsoleTables();

}  // namespace models
