// The declaration of every table of the store: one per record, in the order the installers
// create them. Record operations and migrations take their tables from here.
#pragma once

#include <vector>

#include "internal/store/catalogue.h"
#include "internal/store/destinations.h"
#include "internal/store/dhost.h"
#include "internal/store/node.h"
#include "internal/store/restore_tests.h"
#include "internal/store/settings.h"
#include "internal/store/sqlmap.h"
#include "internal/store/task.h"
#include "internal/store/task_host.h"
#include "internal/store/task_log.h"
#include "internal/store/users.h"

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
const Table<RestoreTestPlan>& RestoreTestPlanTable();
const Table<BackupTableRows>& BackupTableRowsTable();
const Table<RestoreTest>& RestoreTestTable();
const Table<TestedTable>& TestedTableTable();

// The twenty shared tables (the last six: the catalogue of backups and the restore tests), then the three console tables, each in creation order.
std::vector<const TableDef*> SharedTables();
std::vector<const TableDef*> ConsoleTables();

}  // namespace models
