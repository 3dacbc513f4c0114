/*
 * Binds the members of the record structs to the columns of the SQLite store. Each accessor builds
 * its Table<T> in a function-local static, so the declaration is made once, on the first call,
 * even with several threads, and the returned reference stays valid until the program exits. A
 * column line gives name, member, kind, flags and, where there is one, the default as SQL text.
 * The two functions at the end collect pointers to the def() of these objects for code that walks
 * over sets of tables. schema_test.cpp keeps a handwritten copy of the resulting schema, which has
 * to change along with these declarations.
 */
#include "internal/store/schema.h"

namespace models {
namespace {

// In the store the four kinds come out as the declared types INTEGER, TEXT, DATETIME and BLOB, in
// this order. schema_test.cpp compares them as text, so a column moved to another kind fails
// there.
constexpr auto I = ColKind::kInteger;
constexpr auto S = ColKind::kText;
constexpr auto D = ColKind::kDateTime;
constexpr auto B = ColKind::kBlob;
// A column without this flag accepts NULL. With the flag and no default, an INSERT that leaves the
// column out fails, which is why the raw inserts in schema_test.cpp name res_one to res_four
// although they store empty strings.
constexpr unsigned NN = kNotNull;
// The key flags include kNotNull, so id is reported as NOT NULL too, and tables keyed this way are
// created with AUTOINCREMENT. SQLite then does not hand out the id of a deleted row again: a
// setting that is deleted and seeded anew gets a higher id than its neighbours.
constexpr unsigned PK = kNotNull | kAutoKey;

// Setting, GSetting and CliSetting share one column layout.
template <class T>
Table<T> KeyValueTable(const char* record) {
  // T must have members Id, Code, Key and Value, or the instantiation does not compile. Code and
  // Key carry neither an index nor a unique flag, so the table itself accepts the same pair twice,
  // and whoever seeds it has to look for an existing row first.
  return Table<T>(record, {
                              {"Id", &T::Id, I, PK},
                              {"Code", &T::Code, S, NN},
                              {"Key", &T::Key, S, NN},
                              {"Value", &T::Value, S, NN, "''"},
                          });
}

// TaskHost and TaskDataHost share one column layout.
template <class T>
Table<T> LinkTable(const char* record) {
  // Each id has an index of its own, so a search by task and one by host can both use one. No
  // unique index covers the pair and no flag ties an id to another table: the same link can be
  // stored twice, and schema_test.cpp stores the link (7, 3) without a task 7.
  return Table<T>(record, {
                              {"Id", &T::Id, I, PK},
                              {"TaskId", &T::TaskId, I, NN | kIndex},
                              {"HostId", &T::HostId, I, NN | kIndex},
                          });
}

}  // namespace

// The order of the lines is the order of the columns in a new table, and the schema test checks it
// by position. Installation leaves an existing task table as it is, so a column added here reaches
// an older store through Migration::Repair or an upgrade step.
const Table<Task>& TaskTable() {
  // The three kIndex columns give IDX_task_level, IDX_task_protocol and IDX_task_status.
  // DependencyTaskId and NotifyReceiverId are text although their names end in Id, while DhostId
  // and IdOne to IdFour are integers that may be NULL. Deleted has to stay nullable: a task
  // inserted without it is listed as active. ResOne to ResFour are NOT NULL without a default, so
  // a raw insert must supply them even when they are empty.
  static const Table<Task> t("Task", {
                                         {"Id", &Task::Id, I, PK},
                                         {"Name", &Task::Name, S, NN},
                                         {"Level", &Task::Level, I, NN | kIndex, "1"},
                                         {"DependencyTaskId", &Task::DependencyTaskId, S, NN, "''"},
                                         {"DependencyStatus", &Task::DependencyStatus, I, NN, "1"},
                                         {"Spec", &Task::Spec, S, NN},
                                         {"Protocol", &Task::Protocol, I, NN | kIndex},
                                         {"Command", &Task::Command, S, NN},
                                         {"HttpMethod", &Task::HttpMethod, I, NN, "1"},
                                         {"Timeout", &Task::Timeout, I, NN, "0"},
                                         {"Multi", &Task::Multi, I, NN, "1"},
                                         {"RetryTimes", &Task::RetryTimes, I, NN, "0"},
                                         {"RetryInterval", &Task::RetryInterval, I, NN, "0"},
                                         {"NotifyStatus", &Task::NotifyStatus, I, NN, "1"},
                                         {"NotifyType", &Task::NotifyType, I, NN, "0"},
                                         {"NotifyReceiverId", &Task::NotifyReceiverId, S, NN, "''"},
                                         {"NotifyKeyword", &Task::NotifyKeyword, S, NN, "''"},
                                         {"Tag", &Task::Tag, S, NN, "''"},
                                         {"Remark", &Task::Remark, S, NN, "''"},
                                         {"Status", &Task::Status, I, NN | kIndex, "0"},
                                         {"Created", &Task::Created, D, NN | kCreatedAt},
                                         {"Deleted", &Task::Deleted, D, kDeletedAt},
                                         {"DhostId", &Task::DhostId, I},
                                         {"TaskType", &Task::TaskType, I, NN},
                                         {"DateType", &Task::DateType, I, NN, "0"},
                                         {"BakData", &Task::BakData, B},
                                         {"SqlText", &Task::SqlText, B},
                                         {"ResOne", &Task::ResOne, S, NN},
                                         {"ResTwo", &Task::ResTwo, S, NN},
                                         {"ResThree", &Task::ResThree, S, NN},
                                         {"ResFour", &Task::ResFour, S, NN},
                                         {"IdOne", &Task::IdOne, I},
                                         {"IdTwo", &Task::IdTwo, I},
                                         {"IdThree", &Task::IdThree, I},
                                         {"IdFour", &Task::IdFour, I},
                                     });
  return t;
}

const Table<User>& UserTable() {
  // The kUnique columns become the indexes UQE_user_name and UQE_user_email, so a second row with
  // the same value is refused. The default of Email is an empty string and not NULL; SQLite treats
  // NULLs in a unique index as distinct but compares empty strings as equal, so one row can hold
  // the empty address.
  static const Table<User> t("User", {
                                         {"Id", &User::Id, I, PK},
                                         {"Name", &User::Name, S, NN | kUnique},
                                         {"Password", &User::Password, S, NN},
                                         {"Salt", &User::Salt, S, NN},
                                         {"Email", &User::Email, S, NN | kUnique, "''"},
                                         {"Created", &User::Created, D, NN | kCreatedAt},
                                         {"Updated", &User::Updated, D, kUpdatedAt},
                                         {"IsAdmin", &User::IsAdmin, I, NN, "0"},
                                         {"Status", &User::Status, I, NN, "1"},
                                     });
  return t;
}

const Table<TaskLog>& TaskLogTable() {
  // StartTime and EndTime take the flags that Created and Updated have in UserTable, but both may
  // be NULL here, while the Created columns of the other tables are NOT NULL. TaskId falls back to
  // 0, so a log row can be inserted without a task id, which LinkTable and BackupTable do not
  // allow.
  static const Table<TaskLog> t("TaskLog", {
                                               {"Id", &TaskLog::Id, I, PK},
                                               {"TaskId", &TaskLog::TaskId, I, NN | kIndex, "0"},
                                               {"Name", &TaskLog::Name, S, NN},
                                               {"Spec", &TaskLog::Spec, S, NN},
                                               {"Protocol", &TaskLog::Protocol, I, NN | kIndex},
                                               {"Command", &TaskLog::Command, S, NN},
                                               {"Timeout", &TaskLog::Timeout, I, NN, "0"},
                                               {"RetryTimes", &TaskLog::RetryTimes, I, NN, "0"},
                                               {"Hostname", &TaskLog::Hostname, S, NN, "''"},
                                               {"StartTime", &TaskLog::StartTime, D, kCreatedAt},
                                               {"EndTime", &TaskLog::EndTime, D, kUpdatedAt},
                                               {"Status", &TaskLog::Status, I, NN | kIndex, "1"},
                                               {"Result", &TaskLog::Result, S, NN, "''"},
                                           });
  return t;
}

const Table<Setting>& SettingTable() {
  // KeyValueTable returns a value, and the static gives it a fixed address. SharedTables hands out
  // a pointer into this object, which would dangle if the table were a temporary. After an
  // installation the table is empty; its four rows come with the upgrade step that adds
  // notify_keyword.
  static const Table<Setting> t = KeyValueTable<Setting>("Setting");
  return t;
}

const Table<LoginLog>& LoginLogTable() {
  // Created has no SQL default. A raw INSERT has to give the time itself or fails on NOT NULL,
  // whereas kCreatedAt marks the column for the record operations.
  static const Table<LoginLog> t("LoginLog", {
                                                 {"Id", &LoginLog::Id, I, PK},
                                                 {"Username", &LoginLog::Username, S, NN},
                                                 {"Ip", &LoginLog::Ip, S, NN},
                                                 {"Created", &LoginLog::Created, D, NN | kCreatedAt},
                                             });
  return t;
}

const Table<TaskHost>& TaskHostTable() {
  // The indexes are named IDX_task_host_task_id and IDX_task_host_host_id. The table name has to
  // be part of them, because index names are unique across a whole SQLite database and
  // TaskDataHost has the same two columns.
  static const Table<TaskHost> t = LinkTable<TaskHost>("TaskHost");
  return t;
}

const Table<DHost>& DHostTable() {
  // A capital letter starts a new word in the stored name, so DHost becomes d_host while
  // Databasetype stays databasetype. Name, User, Password and ResOne to ResFour have no default
  // and must be supplied. The member pointer after the column list goes with the kSecret column:
  // the four tables that have such a column each pass the SecretUnreadable member of their record.
  static const Table<DHost> t("DHost", {
                                           {"Id", &DHost::Id, I, PK},
                                           {"Name", &DHost::Name, S, NN},
                                           {"Host", &DHost::Host, S, NN, "''"},
                                           {"Port", &DHost::Port, I, NN, "22"},
                                           {"Remark", &DHost::Remark, S, NN, "''"},
                                           {"Databasetype", &DHost::Databasetype, I, NN, "0"},
                                           {"User", &DHost::User, S, NN},
                                           {"Password", &DHost::Password, S, NN | kSecret},
                                           {"Database", &DHost::Database, S},
                                           {"Charset", &DHost::Charset, S, NN, "''"},
                                           {"Locate", &DHost::Locate, S, NN, "''"},
                                           {"Version", &DHost::Version, S, NN, "''"},
                                           {"Sqlpath", &DHost::Sqlpath, S, NN, "''"},
                                           {"Local", &DHost::Local, I, NN, "0"},
                                           {"Wmode", &DHost::Wmode, I, NN, "0"},
                                           {"ConnectTimeout", &DHost::ConnectTimeout, I, NN, "0"},
                                           {"ExecTimeout", &DHost::ExecTimeout, I, NN, "0"},
                                           {"Sslmode", &DHost::Sslmode, S, NN, "''"},
                                           {"ResOne", &DHost::ResOne, S, NN},
                                           {"ResTwo", &DHost::ResTwo, S, NN},
                                           {"ResThree", &DHost::ResThree, S, NN},
                                           {"ResFour", &DHost::ResFour, S, NN},
                                           {"IdOne", &DHost::IdOne, I},
                                           {"IdTwo", &DHost::IdTwo, I},
                                           {"IdThree", &DHost::IdThree, I},
                                           {"IdFour", &DHost::IdFour, I},
                                       },
                                       &DHost::SecretUnreadable);
  return t;
}

const Table<TaskDataHost>& TaskDataHostTable() {
  // The columns match task_host, but this is a table with its own id sequence, so an Id taken from
  // one of the two says nothing about a row in the other.
  static const Table<TaskDataHost> t = LinkTable<TaskDataHost>("TaskDataHost");
  return t;
}

const Table<GSetting>& GSettingTable() {
  // Migration::Install seeds this table. Run again, it puts back a seed row that was deleted and
  // keeps a value that was changed, so a new default in the installer does not reach a store that
  // already holds the row.
  static const Table<GSetting> t = KeyValueTable<GSetting>("GSetting");
  return t;
}

const Table<NetShare>& NetShareTable() {
  // User and Pass fall back to an empty string, so a share can be stored without either, while
  // Name and Host must be given.
  static const Table<NetShare> t("NetShare", {
                                                 {"Id", &NetShare::Id, I, PK},
                                                 {"Name", &NetShare::Name, S, NN},
                                                 {"Host", &NetShare::Host, S, NN},
                                                 {"User", &NetShare::User, S, NN, "''"},
                                                 {"Pass", &NetShare::Pass, S, NN | kSecret, "''"},
                                                 {"Remark", &NetShare::Remark, S, NN, "''"},
                                             },
                                             &NetShare::SecretUnreadable);
  return t;
}

const Table<ControlCenter>& ControlCenterTable() {
  // The stored names differ from the members here: xid is read into TaskId and tid into
  // DestinationId. Renaming a member leaves stored data alone, but a changed string names another
  // column, which existing stores do not have. Apart from the key, the columns accept NULL.
  static const Table<ControlCenter> t("ControlCenter", {
                                                           {"Id", &ControlCenter::Id, I, PK},
                                                           {"Xid", &ControlCenter::TaskId, I},
                                                           {"Type", &ControlCenter::Type, I},
                                                           {"Tid", &ControlCenter::DestinationId, I},
                                                       });
  return t;
}

const Table<QiNiu>& QiNiuTable() {
  // The record name has two capitals, hence the table qi_niu. kSecret is set column by column:
  // SecretKey has it and AccessKey does not.
  static const Table<QiNiu> t("QiNiu", {
                                           {"Id", &QiNiu::Id, I, PK},
                                           {"Name", &QiNiu::Name, S, NN},
                                           {"SpaceName", &QiNiu::SpaceName, S, NN},
                                           {"AccessKey", &QiNiu::AccessKey, S, NN, "''"},
                                           {"SecretKey", &QiNiu::SecretKey, S, NN | kSecret, "''"},
                                           {"Remark", &QiNiu::Remark, S, NN, "''"},
                                       },
                                       &QiNiu::SecretUnreadable);
  return t;
}

const Table<Ftp>& FtpTable() {
  static const Table<Ftp> t("Ftp", {
                                       {"Id", &Ftp::Id, I, PK},
                                       {"Name", &Ftp::Name, S, NN},
                                       {"IpAddress", &Ftp::IpAddress, S, NN},
                                       {"Port", &Ftp::Port, I, NN, "0"},
                                       {"Path", &Ftp::Path, S, NN, "''"},
                                       {"ConnectType", &Ftp::ConnectType, I, 0, "'1'"},
                                       {"FtpUser", &Ftp::FtpUser, S, NN, "''"},
                                       {"FtpPass", &Ftp::FtpPass, S, NN | kSecret, "''"},
                                       {"Anonymous", &Ftp::Anonymous, I, 0, "0"},
                                       {"Remark", &Ftp::Remark, S, NN, "''"},
                                       {"Timeout", &Ftp::Timeout, I, NN, "0"},
                                       {"TransferMode", &Ftp::TransferMode, I, NN, "0"},
                                   },
                                   &Ftp::SecretUnreadable);
  return t;
}

const Table<Node>& NodeTable() {
  // A store made before this table existed gets it from Migration::Install or Migration::Repair,
  // whichever runs first. Port has no default, so a node cannot be inserted without one.
  static const Table<Node> t("Node", {
                                         {"Id", &Node::Id, I, PK},
                                         {"Name", &Node::Name, S, NN},
                                         {"Alias", &Node::Alias, S, NN, "''"},
                                         {"Port", &Node::Port, I, NN},
                                         {"Remark", &Node::Remark, S, NN, "''"},
                                     });
  return t;
}

const Table<CliUser>& CliUserTable() {
  // The unique index UQE_cli_user_name covers this table alone, so a console user may have the
  // same name as a row in user.
  static const Table<CliUser> t("CliUser", {
                                               {"Id", &CliUser::Id, I, PK},
                                               {"Name", &CliUser::Name, S, NN | kUnique},
                                               {"Password", &CliUser::Password, S, NN},
                                               {"Created", &CliUser::Created, D, NN | kCreatedAt},
                                               {"Updated", &CliUser::Updated, D, kUpdatedAt},
                                           });
  return t;
}

const Table<CliHost>& CliHostTable() {
  // Ip is neither unique nor indexed, so the same address can be stored more than once, for
  // instance with different ports.
  static const Table<CliHost> t("CliHost", {
                                               {"Id", &CliHost::Id, I, PK},
                                               {"Ip", &CliHost::Ip, S, NN},
                                               {"Alias", &CliHost::Alias, S, NN, "''"},
                                               {"Port", &CliHost::Port, I, NN, "22"},
                                               {"Remark", &CliHost::Remark, S, NN, "''"},
                                           });
  return t;
}

const Table<CliSetting>& CliSettingTable() {
  // CliMigration::Install seeds two rows here, and a second run adds nothing to them.
  static const Table<CliSetting> t = KeyValueTable<CliSetting>("CliSetting");
  return t;
}

const Table<Backup>& BackupTable() {
  // BackupTime is text supplied by the writer and Created is a DATETIME marked kCreatedAt, so the
  // two cannot stand in for each other. Databasetype has no default here, unlike in DHostTable,
  // and must be given for each row. Size, Sha256, Archive and Encrypted fall back to 0 or an empty
  // string, so a row can be inserted without them.
  static const Table<Backup> t("Backup", {
                                             {"Id", &Backup::Id, I, PK},
                                             {"TaskId", &Backup::TaskId, I, NN | kIndex},
                                             {"DhostId", &Backup::DhostId, I, NN},
                                             {"Database", &Backup::Database, S, NN},
                                             {"Databasetype", &Backup::Databasetype, I, NN},
                                             {"BackupTime", &Backup::BackupTime, S, NN},
                                             {"File", &Backup::File, S, NN},
                                             {"Size", &Backup::Size, I, NN, "0"},
                                             {"Sha256", &Backup::Sha256, S, NN, "''"},
                                             {"Archive", &Backup::Archive, I, NN, "0"},
                                             {"Encrypted", &Backup::Encrypted, I, NN, "0"},
                                             {"Created", &Backup::Created, D, NN | kCreatedAt},
                                         });
  return t;
}

const Table<BackupCopy>& BackupCopyTable() {
  // The index on BackupId serves the search for the copies of one backup. No cascade is declared,
  // so the store does not remove these rows when the backup row goes.
  static const Table<BackupCopy> t("BackupCopy", {
                                                     {"Id", &BackupCopy::Id, I, PK},
                                                     {"BackupId", &BackupCopy::BackupId, I, NN | kIndex},
                                                     {"Place", &BackupCopy::Place, S, NN},
                                                     {"Path", &BackupCopy::Path, S, NN},
                                                     {"Size", &BackupCopy::Size, I, NN, "0"},
                                                 });
  return t;
}

const Table<RestoreTestPlan>& RestoreTestPlanTable() {
  // TaskId is indexed but not unique, so the table allows several plans for one task. TaskId is
  // also the one value an insert must give: Kind, Day and InstanceId become 0, and Time and
  // ScratchPattern become empty strings.
  static const Table<RestoreTestPlan> t("RestoreTestPlan", {
                                                               {"Id", &RestoreTestPlan::Id, I, PK},
                                                               {"TaskId", &RestoreTestPlan::TaskId, I, NN | kIndex},
                                                               {"Kind", &RestoreTestPlan::Kind, I, NN, "0"},
                                                               {"Day", &RestoreTestPlan::Day, I, NN, "0"},
                                                               {"Time", &RestoreTestPlan::Time, S, NN, "''"},
                                                               {"InstanceId", &RestoreTestPlan::InstanceId, I, NN, "0"},
                                                               {"ScratchPattern", &RestoreTestPlan::ScratchPattern, S, NN, "''"},
                                                           });
  return t;
}

const Table<BackupTableRows>& BackupTableRowsTable() {
  // Rows falls back to 0, so a stored 0 can mean an empty table or a count that was left out.
  static const Table<BackupTableRows> t("BackupTableRows", {
                                                               {"Id", &BackupTableRows::Id, I, PK},
                                                               {"BackupId", &BackupTableRows::BackupId, I, NN | kIndex},
                                                               {"TableName", &BackupTableRows::TableName, S, NN},
                                                               {"Rows", &BackupTableRows::Rows, I, NN, "0"},
                                                           });
  return t;
}

const Table<RestoreTest>& RestoreTestTable() {
  // This accessor declares restore_test; the similar name restore_test_table belongs to
  // TestedTableTable below. Result falls back to 1 and not 0, so a row inserted without a result
  // reads as 1. StartTime is plain text with no automatic time flag, unlike the DATETIME
  // start_time of task_log.
  static const Table<RestoreTest> t("RestoreTest", {
                                                       {"Id", &RestoreTest::Id, I, PK},
                                                       {"TaskId", &RestoreTest::TaskId, I, NN | kIndex},
                                                       {"BackupId", &RestoreTest::BackupId, I, NN | kIndex},
                                                       {"RunId", &RestoreTest::RunId, I, NN, "0"},
                                                       {"Database", &RestoreTest::Database, S, NN, "''"},
                                                       {"Place", &RestoreTest::Place, S, NN, "''"},
                                                       {"InstanceId", &RestoreTest::InstanceId, I, NN, "0"},
                                                       {"Scratch", &RestoreTest::Scratch, S, NN, "''"},
                                                       {"ScratchDropped", &RestoreTest::ScratchDropped, I, NN, "0"},
                                                       {"StartTime", &RestoreTest::StartTime, S, NN, "''"},
                                                       {"Seconds", &RestoreTest::Seconds, I, NN, "0"},
                                                       {"Result", &RestoreTest::Result, I, NN, "1"},
                                                       {"Message", &RestoreTest::Message, S, NN, "''"},
                                                   });
  return t;
}

const Table<TestedTable>& TestedTableTable() {
  // The record name differs from the C++ type: TestedTable is stored as restore_test_table.
  // Expected and Found default to -1, so a stored 0 stays distinct from a value that was left out.
  static const Table<TestedTable> t("RestoreTestTable", {
                                                                 {"Id", &TestedTable::Id, I, PK},
                                                                 {"TestId", &TestedTable::TestId, I, NN | kIndex},
                                                                 {"TableName", &TestedTable::TableName, S, NN},
                                                                 {"Expected", &TestedTable::Expected, I, NN, "-1"},
                                                                 {"Found", &TestedTable::Found, I, NN, "-1"},
                                                                 {"CheckResult", &TestedTable::CheckResult, S, NN, "''"},
                                                             });
  return t;
}

std::vector<const TableDef*> SharedTables() {
  // The pointers refer to the statics inside the accessors, so they outlive the returned vector
  // and must not be deleted. The order is the order of creation. A table missing from this list is
  // not created by the installer even if its accessor exists, and a new entry also changes the
  // table count of 23 in schema_test.cpp.
  return {&TaskTable().def(),     &UserTable().def(),         &TaskLogTable().def(),     &SettingTable().def(),
          &LoginLogTable().def(), &TaskHostTable().def(),     &DHostTable().def(),       &TaskDataHostTable().def(),
          &GSettingTable().def(), &NetShareTable().def(),     &ControlCenterTable().def(), &QiNiuTable().def(),
          &FtpTable().def(),      &NodeTable().def(),         &BackupTable().def(),      &BackupCopyTable().def(),
          &RestoreTestPlanTable().def(), &BackupTableRowsTable().def(), &RestoreTestTable().def(),
          &TestedTableTable().def()};
}

std::vector<const TableDef*> ConsoleTables() {
  // These stay apart from the shared tables because CliMigration::Install creates them alone: run
  // on an empty file it leaves just cli_host, cli_setting and cli_user.
  return {&CliUserTable().def(), &CliHostTable().def(), &CliSettingTable().def()};
}

}  // namespace models
