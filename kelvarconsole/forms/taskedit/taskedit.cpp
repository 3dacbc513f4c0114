#include "kelvarconsole/forms/taskedit/taskedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <initializer_list>

#include "internal/models/bakdata.h"
#include "internal/modules/utils/utils.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/controlcenteredit/controlcenteredit.h"
#include "kelvarconsole/mcservice/engine.h"
#include "kelvarconsole/mcservice/links.h"
#include "kelvarconsole/mcservice/nodes.h"
#include "kelvarconsole/mcservice/retention.h"
#include "ui_taskedit.h"

namespace forms {
namespace {

constexpr int kWidth = 860;
constexpr int kHeight = 560;
constexpr int kColumnWidth = 100;
constexpr int kNameColumnWidth = 180;
constexpr int kLinkRole = Qt::UserRole;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

std::vector<std::string> StoredNames(const models::Task& task) {
  models::BackupSelection data;
  if (!task.BakData.empty()) (void)models::DecodeBakData(&data, task.BakData);
  return data.DBnames;
}

int StoredSelection(const models::Task& task) {
  models::BackupSelection data;
  if (task.BakData.empty() || !models::DecodeBakData(&data, task.BakData).ok()) return 0;
  return data.DBType;
}

}  // namespace

TFmTaskEdit::TFmTaskEdit(TaskEditorContext context, bool new_task, const models::Task& task, QWidget* parent)
    : QDialog(parent), ui(new Ui::TFmTaskEdit), ctx_(std::move(context)), fNew(new_task), fTask(task) {
  ui->setupUi(this);
  resize(kWidth, kHeight);
  for (int i = 1; i <= 7; ++i) fWeeks.push_back(findChild<QCheckBox*>(QString("CheckWeek%1").arg(i)));
  for (int i = 1; i <= 12; ++i) fMonths.push_back(findChild<QCheckBox*>(QString("CheckMon%1").arg(i)));
  for (int i = 1; i <= 32; ++i) fDays.push_back(findChild<QCheckBox*>(QString("CheckDay%1").arg(i)));
  OpenDialogSqlFile = [](QWidget* w) { return QFileDialog::getOpenFileName(w, "打开文件"); };
  ui->SpKeepLast->setMaximum(mcservice::kMaxKeepLast);
  ui->SpKeepDays->setMaximum(mcservice::kMaxKeepDays);
  for (QSpinBox* sp : {ui->SpKeepDaily, ui->SpKeepWeekly, ui->SpKeepMonthly}) sp->setMaximum(mcservice::kMaxGfs);

  connect(ui->SBTaskOK, &QToolButton::clicked, this, &TFmTaskEdit::OnSBTaskOKClick);
  connect(ui->SBTaskCancle, &QToolButton::clicked, this, &TFmTaskEdit::OnSBTaskCancleClick);
  connect(ui->CBExEType, &QComboBox::currentIndexChanged, this, &TFmTaskEdit::OnCBExETypeChange);
  connect(ui->CBShiLi, &QComboBox::currentIndexChanged, this, &TFmTaskEdit::OnCBShiLiChange);
  connect(ui->CBbakdatabase, &QComboBox::currentIndexChanged, this, &TFmTaskEdit::OnCBbakdatabaseChange);
  connect(ui->RBMinute, &QRadioButton::clicked, this, &TFmTaskEdit::OnRBMinuteClick);
  connect(ui->RBHour, &QRadioButton::clicked, this, &TFmTaskEdit::OnRBHourClick);
  connect(ui->RBDay, &QRadioButton::clicked, this, &TFmTaskEdit::OnRBDayClick);
  connect(ui->RBWeek, &QRadioButton::clicked, this, &TFmTaskEdit::OnRBWeekClick);
  connect(ui->RBMonth, &QRadioButton::clicked, this, &TFmTaskEdit::OnRBMonthClick);
  connect(ui->RBONCE, &QRadioButton::clicked, this, &TFmTaskEdit::OnRBONCEClick);
  connect(ui->SPBOpenSqlFile, &QToolButton::clicked, this, &TFmTaskEdit::OnSPBOpenSqlFileClick);
  connect(ui->BTEdit, &QToolButton::clicked, this, &TFmTaskEdit::OnBTEditClick);
  connect(ui->SPBBakNetsahre, &QToolButton::clicked, this, &TFmTaskEdit::OnSPBBakNetsahreClick);
  connect(ui->SPBBakFtp, &QToolButton::clicked, this, &TFmTaskEdit::OnSPBBakFtpClick);
  connect(ui->SPBBakQiNiu, &QToolButton::clicked, this, &TFmTaskEdit::OnSPBBakQiNiuClick);
  connect(ui->SPBTaskControlDel, &QToolButton::clicked, this, &TFmTaskEdit::OnSPBTaskControlDelClick);
  connect(ui->CBNotifyWhen, &QComboBox::currentIndexChanged, this, &TFmTaskEdit::OnCBNotifyChange);
  connect(ui->CBNotifyHow, &QComboBox::currentIndexChanged, this, [this] {
    FillReceivers({});
    OnCBNotifyChange();
  });
  connect(ui->CbKeep, &QComboBox::currentIndexChanged, this, &TFmTaskEdit::OnCbKeepChange);
  for (QSpinBox* sp : {ui->SpKeepLast, ui->SpKeepDays, ui->SpKeepDaily, ui->SpKeepWeekly, ui->SpKeepMonthly})
    connect(sp, &QSpinBox::valueChanged, this, &TFmTaskEdit::OnCbKeepChange);
}

TFmTaskEdit::~TFmTaskEdit() = default;

void TFmTaskEdit::Init() {
  ui->PageControlBakTarget->setTabVisible(ui->PageControlBakTarget->indexOf(ui->TabTreeview), false);
  ui->PageControlBakTarget->setCurrentWidget(ui->TabListView);
  ui->PageControlSelectDB->setCurrentWidget(ui->TabBaseInfo);

  {
    const QSignalBlocker quiet(ui->CBExEType);
    ui->CBExEType->clear();
    ui->CBExEType->addItems({"请选择", "备份数据库", "执行sql", "HTTP请求", "远程命令"});
    ui->CBExEType->setCurrentIndex(0);
  }
  OnCBExETypeChange();

  ui->ListView1->setColumnCount(4);
  for (int i = 0; i < 4; ++i) ui->ListView1->setColumnWidth(i, kColumnWidth);
  // Names such as performance_schema do not fit into the other columns' width.
  ui->ListView1->setColumnWidth(0, kNameColumnWidth);
  {
    const QSignalBlocker quiet(ui->CBbakdatabase);
    ui->CBbakdatabase->clear();
    ui->CBbakdatabase->addItems({"请选择", "全部数据库", "全部数据库，不含系统库", "部分数据库"});
    ui->CBbakdatabase->setCurrentIndex(0);
  }
  for (int code = 0; code < ui->CBShiLiType->count(); ++code) ui->CBShiLiType->setItemData(code, code);
  ui->CBShiLiType->setCurrentIndex(0);
  ui->ListViewControlCenter->setColumnWidth(0, 100);
  ui->ListViewControlCenter->setColumnWidth(1, 180);
  ui->ListViewControlCenter->setColumnWidth(2, 80);

  if (fNew) ui->DTPK1->setTime(QTime::currentTime());
  // No next run (a new or disabled task, one that has run its course) shows an empty field.
  ui->DTPKNextEXE->setMinimumDateTime(QDateTime::fromSecsSinceEpoch(0));
  ui->DTPKNextEXE->setSpecialValueText(" ");
  ui->DTPKNextEXE->setDateTime(ui->DTPKNextEXE->minimumDateTime());
  ui->DTPKOnceDate->setDate(QDate::currentDate());

  {
    const QSignalBlocker quiet(ui->CBShiLi);
    ui->CBShiLi->clear();
    ui->CBShiLi->addItem("请选择", QVariant::fromValue<qlonglong>(0));
    for (const auto& host : mcservice::AllInstances()) ui->CBShiLi->addItem(Q(host.Name), QVariant::fromValue<qlonglong>(host.Id));
  }

  ui->RBDay->setChecked(true);
  OnRBDayClick();
  SetPageVisible(ui->TabSheetControlCenter, false);
  ShowRequest(mcservice::RequestOf(fTask));
  ShowAdvanced(fNew && fTask.Name.empty() ? mcservice::TaskAdvanced{} : mcservice::AdvancedOf(fTask));
  LoadKeep();
  // A copy of a task starts from its contents; an empty new task stops here.
  if (fNew && fTask.Name.empty()) return;

  if (QRadioButton* rb = RadioOf(fTask.DateType)) rb->setChecked(true);
  ui->EDShiLiname->setText(Q(fTask.Name));
  const int host_index = std::max(0, ui->CBShiLi->findData(QVariant::fromValue<qlonglong>(fTask.DhostId)));
  {
    const QSignalBlocker quiet(ui->CBShiLi);
    ui->CBShiLi->setCurrentIndex(host_index);
  }
  setCBShiLiChange(host_index);
  {
    const QSignalBlocker quiet(ui->CBExEType);
    ui->CBExEType->setCurrentIndex(mcservice::EditorKindOf(fTask));
  }
  OnCBExETypeChange();
  const int selection = StoredSelection(fTask);
  {
    const QSignalBlocker quiet(ui->CBbakdatabase);
    ui->CBbakdatabase->setCurrentIndex(selection >= 0 && selection <= 3 ? selection : 0);
  }
  SetLIistView(ui->CBbakdatabase->currentIndex(), StoredNames(fTask));
  ui->MemoSQL->setPlainText(Q(fTask.SqlText));
  if (fTask.NextRunTime.time_since_epoch().count() != 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(fTask.NextRunTime.time_since_epoch()).count();
    const QDateTime next = QDateTime::fromSecsSinceEpoch(secs);
    ui->DTPKNextEXE->setDateTime(next);
    ui->DTPK1->setTime(next.time());
  }
  if (auto read = mcservice::ReadSchedule(fTask.Spec)) {
    ShowSchedule(*read);
  } else {
    // Shown as it is and kept, until the user picks a kind.
    fKeptSpec = fTask.Spec;
    ui->LBUnreadSpec->setText("计划：" + Q(fTask.Spec));
    ui->PGTime->setEnabled(false);
    ui->DTPK1->setEnabled(false);
  }
  if (!fNew && fTask.TaskType == models::TaskExeBackup) SetPageVisible(ui->TabSheetControlCenter, true);
  ui->PageControlSelectDB->setCurrentWidget(ui->TabBaseInfo);
  showControlCenterall();
}

void TFmTaskEdit::SetPageVisible(QWidget* page, bool visible) {
  ui->PageControlSelectDB->setTabVisible(ui->PageControlSelectDB->indexOf(page), visible);
}

QRadioButton* TFmTaskEdit::RadioOf(int kind) const {
  switch (kind) {
    case mcservice::kEveryMinutes: return ui->RBMinute;
    case mcservice::kEveryHours: return ui->RBHour;
    case mcservice::kEveryDays: return ui->RBDay;
    case mcservice::kWeekly: return ui->RBWeek;
    case mcservice::kMonthly: return ui->RBMonth;
    case mcservice::kOnce: return ui->RBONCE;
    default: return nullptr;
  }
}

void TFmTaskEdit::OnCBExETypeChange() {
  const int kind = ui->CBExEType->currentIndex();
  const bool sql = kind == models::TaskExeSql;
  const bool request = kind == mcservice::kEditHttp || kind == mcservice::kEditRemote;
  ui->PanelSqlRight->setVisible(sql);
  ui->CBSQLDBName->setVisible(sql);
  ui->LBSQLDBname->setVisible(sql);
  ui->PanelHttp->setVisible(kind == mcservice::kEditHttp);
  ui->PanelRemote->setVisible(kind == mcservice::kEditRemote);
  for (QWidget* w : std::initializer_list<QWidget*>{ui->LBShiLi, ui->CBShiLi, ui->CBShiLiType}) w->setVisible(!request);
  SetPageVisible(ui->TabSheetControlCenter, !sql && !request && !fNew);
  SetPageVisible(ui->TabBakDatabase, !sql && !request);
  ui->GBKeep->setVisible(ui->CBExEType->currentIndex() == models::TaskExeBackup);
}

void TFmTaskEdit::OnCBShiLiChange() {
  // Another server: its own databases, keeping the ticks it has too.
  const std::vector<std::string> ticked = TickedNames();
  setCBShiLiChange(ui->CBShiLi->currentIndex());
  SetLIistView(ui->CBbakdatabase->currentIndex(), ticked);
}

std::vector<std::string> TFmTaskEdit::TickedNames() const {
  // A catalogue that could not be read must not unselect the stored databases.
  if (fListFailed) return StoredNames(fTask);
  std::vector<std::string> names;
  for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = ui->ListView1->topLevelItem(i);
    if (item->data(0, Qt::CheckStateRole).isValid() && item->checkState(0) == Qt::Checked) names.push_back(S(item->text(0)));
  }
  return names;
}

void TFmTaskEdit::setCBShiLiChange(int index) {
  if (index <= 0) {
    ui->CBShiLiType->setCurrentIndex(0);
    return;
  }
  auto host = mcservice::LoadInstance(ui->CBShiLi->itemData(index).toLongLong());
  if (!host.ok()) return;
  const int at = ui->CBShiLiType->findData(host->Databasetype);
  if (at >= 0) ui->CBShiLiType->setCurrentIndex(at);
}

void TFmTaskEdit::OnCBbakdatabaseChange() { SetLIistView(ui->CBbakdatabase->currentIndex(), StoredNames(fTask)); }

void TFmTaskEdit::SetLIistView(int mode, const std::vector<std::string>& ticked) {
  ui->ListView1->clear();
  fListFailed = false;
  const int64_t instance = ui->CBShiLi->currentData().toLongLong();
  if (mode <= 0 || instance <= 0) return;
  auto rows = mcservice::DatabaseRows(instance, mode, ticked);
  if (!rows.ok()) {
    fListFailed = true;
    Boxes().Warn(this, Q(rows.message()));
    return;
  }
  const bool boxes = mode == models::BakListedDatabases;
  for (const auto& row : *rows) {
    auto* item = new QTreeWidgetItem(ui->ListView1, {Q(row.info.Dbname), Q(row.info.CreateTime), Q(row.info.CompaLevel),
                                                     Q(row.info.FileName)});
    if (boxes) item->setCheckState(0, row.ticked ? Qt::Checked : Qt::Unchecked);
  }
}

void TFmTaskEdit::ShowSchedulePage(QWidget* page, const QString& unit) {
  ui->PGTime->setCurrentWidget(page);
  ui->LBInterPdUnit->setText(unit);
  // Minutes and hours run on the hour's and day's grid: the time of day does not apply.
  ui->DTPK1->setEnabled(!fKeptSpec && !(ui->RBMinute->isChecked() || ui->RBHour->isChecked()));
}

void TFmTaskEdit::ScheduleKindPicked() {
  fKeptSpec.reset();
  ui->LBUnreadSpec->clear();
  ui->PGTime->setEnabled(true);
  ui->DTPK1->setEnabled(true);
}

void TFmTaskEdit::OnRBMinuteClick() { ScheduleKindPicked(); ShowSchedulePage(ui->TabInterPd, "分钟"); }
void TFmTaskEdit::OnRBHourClick() { ScheduleKindPicked(); ShowSchedulePage(ui->TabInterPd, "小时"); }
void TFmTaskEdit::OnRBDayClick() { ScheduleKindPicked(); ShowSchedulePage(ui->TabInterPd, "天"); }
void TFmTaskEdit::OnRBWeekClick() { ScheduleKindPicked(); ShowSchedulePage(ui->TabWeek, QString()); }
void TFmTaskEdit::OnRBMonthClick() { ScheduleKindPicked(); ShowSchedulePage(ui->TabMonth, QString()); }
void TFmTaskEdit::OnRBONCEClick() { ScheduleKindPicked(); ShowSchedulePage(ui->TabOnce, QString()); }

void TFmTaskEdit::ShowSchedule(const mcservice::ScheduleChoice& c) {
  if (QRadioButton* rb = RadioOf(c.kind)) rb->click();
  ui->SEDInterPd->setValue(c.interval);
  for (size_t i = 0; i < fWeeks.size(); ++i) fWeeks[i]->setChecked(c.weekdays[i]);
  for (size_t i = 0; i < fMonths.size(); ++i) fMonths[i]->setChecked(c.months[i]);
  for (size_t i = 0; i < fDays.size(); ++i) fDays[i]->setChecked(c.days[i]);
  if (c.kind != mcservice::kEveryMinutes && c.kind != mcservice::kEveryHours) ui->DTPK1->setTime(QTime(c.hour, c.minute));
  if (c.kind == mcservice::kOnce) ui->DTPKOnceDate->setDate(QDate(c.year, c.month, c.day));
}

mcservice::ScheduleChoice TFmTaskEdit::CollectSchedule() const {
  mcservice::ScheduleChoice c;
  c.kind = 0;
  for (int kind = mcservice::kEveryMinutes; kind <= mcservice::kOnce; ++kind)
    if (RadioOf(kind)->isChecked()) c.kind = kind;
  c.interval = ui->SEDInterPd->value();
  for (size_t i = 0; i < fWeeks.size(); ++i) c.weekdays[i] = fWeeks[i]->isChecked();
  for (size_t i = 0; i < fMonths.size(); ++i) c.months[i] = fMonths[i]->isChecked();
  for (size_t i = 0; i < fDays.size(); ++i) c.days[i] = fDays[i]->isChecked();
  // The choice holds only what its kind uses, so that it compares equal to the one read back.
  if (c.kind != mcservice::kEveryMinutes && c.kind != mcservice::kEveryHours) {
    c.hour = ui->DTPK1->time().hour();
    c.minute = ui->DTPK1->time().minute();
  }
  if (c.kind == mcservice::kOnce) {
    const QDate d = ui->DTPKOnceDate->date();
    c.year = d.year();
    c.month = d.month();
    c.day = d.day();
  }
  return c;
}

void TFmTaskEdit::ShowAdvanced(const mcservice::TaskAdvanced& a) {
  ui->SEDTimeout->setValue(a.timeout);
  ui->SEDRetryTimes->setValue(a.retry_times);
  ui->SEDRetryInterval->setValue(a.retry_interval);
  ui->CheckMulti->setChecked(a.multi);
  {
    const QSignalBlocker quiet(ui->CBNotifyHow);
    ui->CBNotifyHow->setCurrentIndex(a.notify_how >= mcservice::kNotifyMail && a.notify_how <= mcservice::kNotifyWebhook
                                         ? a.notify_how - 1
                                         : 0);
  }
  ui->CBNotifyWhen->setCurrentIndex(a.notify_when >= 0 && a.notify_when <= 3 ? a.notify_when : 0);
  ui->EDNotifyKeyword->setText(Q(a.keyword));
  FillReceivers(a.receivers);
  OnCBNotifyChange();
}

void TFmTaskEdit::ShowRequest(const mcservice::TaskRequest& r) {
  ui->EDHttpUrl->setText(Q(r.url));
  ui->CBHttpMethod->setCurrentIndex(r.http_method == models::TaskHTTPMethodGet ? 0 : 1);
  ui->EDRemoteCommand->setText(Q(r.command));
  fLinkedNodes = r.nodes;
  ui->ListRemoteNodes->clear();
  for (const auto& row : mcservice::NodeChoiceRows(mcservice::AllNodes(), r.nodes)) {
    auto* item = new QListWidgetItem(Q(row.text), ui->ListRemoteNodes);
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(row.id));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(row.ticked ? Qt::Checked : Qt::Unchecked);
  }
}

mcservice::TaskRequest TFmTaskEdit::CollectRequest() const {
  mcservice::TaskRequest r;
  r.url = S(ui->EDHttpUrl->text());
  r.http_method = ui->CBHttpMethod->currentIndex() == 0 ? models::TaskHTTPMethodGet : models::TaskHttpMethodPost;
  r.command = S(ui->EDRemoteCommand->text());
  std::vector<int64_t> ticked;
  for (int i = 0; i < ui->ListRemoteNodes->count(); ++i) {
    const QListWidgetItem* item = ui->ListRemoteNodes->item(i);
    if (item->checkState() == Qt::Checked) ticked.push_back(item->data(Qt::UserRole).toLongLong());
  }
  r.nodes = mcservice::ChosenNodes(fLinkedNodes, ticked);
  return r;
}

mcservice::TaskAdvanced TFmTaskEdit::CollectAdvanced() const {
  mcservice::TaskAdvanced a;
  a.timeout = ui->SEDTimeout->value();
  a.retry_times = ui->SEDRetryTimes->value();
  a.retry_interval = ui->SEDRetryInterval->value();
  a.multi = ui->CheckMulti->isChecked();
  a.notify_when = ui->CBNotifyWhen->currentIndex();
  a.notify_how = a.notify_when == mcservice::kNotifyNever && fTask.NotifyType == 0 ? 0 : ui->CBNotifyHow->currentIndex() + 1;
  for (int i = 0; i < ui->ListNotifyReceivers->count(); ++i) {
    const QListWidgetItem* item = ui->ListNotifyReceivers->item(i);
    if (item->checkState() == Qt::Checked) a.receivers.push_back(item->data(Qt::UserRole).toLongLong());
  }
  a.keyword = S(ui->EDNotifyKeyword->text());
  return a;
}

void TFmTaskEdit::FillReceivers(const std::vector<int64_t>& ticked) {
  ui->ListNotifyReceivers->clear();
  for (const auto& r : mcservice::NotifyReceivers(ui->CBNotifyHow->currentIndex() + 1)) {
    auto* item = new QListWidgetItem(Q(r.text), ui->ListNotifyReceivers);
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(r.id));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(std::find(ticked.begin(), ticked.end(), r.id) != ticked.end() ? Qt::Checked : Qt::Unchecked);
  }
}

void TFmTaskEdit::OnCBNotifyChange() {
  const int when = ui->CBNotifyWhen->currentIndex();
  const bool on = when != mcservice::kNotifyNever;
  ui->CBNotifyHow->setEnabled(on);
  ui->EDNotifyKeyword->setEnabled(when == mcservice::kNotifyOnKeyword);
  ui->ListNotifyReceivers->setEnabled(on && ui->CBNotifyHow->currentIndex() + 1 != mcservice::kNotifyWebhook);
}

void TFmTaskEdit::LoadKeep() {
  auto shown = mcservice::ReadTaskKeep(fNew ? 0 : fTask.Id);
  fKeepRead = shown.ok();
  ui->CbKeep->setEnabled(fKeepRead);
  if (!shown.ok()) {
    OnCbKeepChange();
    ui->LBKeepSummary->setText(Q(shown.message()));
    return;
  }
  const mcservice::TaskKeep& k = shown->keep;
  const QSignalBlocker quiet(ui->CbKeep);
  ui->CbKeep->setItemText(mcservice::kKeepGlobal, Q(shown->global_item));
  ui->CbKeep->setCurrentIndex(k.choice);
  ui->SpKeepLast->setValue(k.own.KeepLast);
  ui->SpKeepDays->setValue(k.own.KeepDays);
  ui->SpKeepDaily->setValue(k.own.Daily);
  ui->SpKeepWeekly->setValue(k.own.Weekly);
  ui->SpKeepMonthly->setValue(k.own.Monthly);
  OnCbKeepChange();
}

void TFmTaskEdit::OnCbKeepChange() {
  const bool own = fKeepRead && ui->CbKeep->currentIndex() == mcservice::kKeepOwn;
  for (QWidget* w : std::initializer_list<QWidget*>{ui->SpKeepLast, ui->SpKeepDays, ui->SpKeepDaily, ui->SpKeepWeekly,
                                                    ui->SpKeepMonthly, ui->LBKeepLast, ui->LBKeepDays, ui->LBKeepDaily,
                                                    ui->LBKeepWeekly, ui->LBKeepMonthly})
    w->setEnabled(own);
  if (fKeepRead) ui->LBKeepSummary->setText(Q(mcservice::KeepSummary(CollectKeep())));
}

mcservice::TaskKeep TFmTaskEdit::CollectKeep() const {
  return {ui->CbKeep->currentIndex(),
          {ui->SpKeepLast->value(), ui->SpKeepDays->value(), ui->SpKeepDaily->value(), ui->SpKeepWeekly->value(),
           ui->SpKeepMonthly->value()}};
}

mcservice::TaskEdit TFmTaskEdit::Collect() const {
  mcservice::TaskEdit e;
  e.id = fTask.Id;
  e.name = S(ui->EDShiLiname->text());
  e.exe_type = ui->CBExEType->currentIndex();
  e.instance_index = ui->CBShiLi->currentIndex();
  e.instance_id = ui->CBShiLi->currentData().toLongLong();
  e.selection = ui->CBbakdatabase->currentIndex();
  if (e.selection == models::BakListedDatabases) e.ticked = TickedNames();
  e.sql = S(ui->MemoSQL->toPlainText());
  e.request = CollectRequest();
  if (fKeptSpec) {
    e.kept_spec = *fKeptSpec;
    e.kept_date_type = fTask.DateType;
  } else {
    e.schedule = CollectSchedule();
  }
  e.advanced = CollectAdvanced();
  if (fKeepRead && e.exe_type == models::TaskExeBackup) e.keep = CollectKeep();
  return e;
}

void TFmTaskEdit::OnSBTaskOKClick() {
  const mcservice::TaskEdit edit = Collect();
  if (auto refused = mcservice::CheckTaskEdit(edit)) {
    Boxes().Warn(this, Q(*refused));
    return;
  }
  // Beside the GUI thread; the engine that cannot be told learns of the task at its next start.
  const auto tell_engine = [engine = ctx_.engine](mcservice::TaskChange change, int64_t task_id) {
    QThreadPool::globalInstance()->start([engine, change, task_id] { (void)mcservice::TellEngine(engine, change, task_id); });
  };
  const mcservice::TaskSaveOutcome outcome = mcservice::SaveTask(mcservice::MakeTaskSave(edit), tell_engine);
  if (!outcome.stored()) {
    Boxes().Warn(this, Q(mcservice::TaskNotSavedText(outcome)));
    return;
  }
  const int64_t id = outcome.id;
  const utils::Status kept = mcservice::KeepNotSaved(outcome.retention);
  if (id > 0) {
    Boxes().Show(this, "保存任务成功");
    if (!kept.ok()) Boxes().Warn(this, Q(kept.message()));
    // Saved as chosen, but a database the server does not list would fail the first backup.
    if (outcome.unlisted_databases) Boxes().Warn(this, Q(*outcome.unlisted_databases));
  }
  if (ctx_.task_list_changed) ctx_.task_list_changed();
  emit saved(id);
  if (fNew && edit.exe_type == models::TaskExeBackup && id > 0) {
    // Destinations need the task's id: the editor stays open on the saved task to add them.
    fNew = false;
    fTask.Id = id;
    fTask.Name = std::string(utils::TrimSpace(edit.name));
    fTask.TaskType = edit.exe_type;
    SetPageVisible(ui->TabSheetControlCenter, true);
    ui->PageControlSelectDB->setCurrentWidget(ui->TabSheetControlCenter);
    showControlCenterall();
    return;
  }
  // Open on the stored task, the choice can be saved again.
  if (!kept.ok()) return;
  accept();
}

void TFmTaskEdit::OnSBTaskCancleClick() { reject(); }

void TFmTaskEdit::OnSPBOpenSqlFileClick() {
  const QString path = OpenDialogSqlFile(this);
  if (path.isEmpty()) return;
  auto text = mcservice::LoadScriptFile(S(path));
  if (!text.ok()) {
    Boxes().Warn(this, Q(text.message()));
    return;
  }
  ui->EDSQLFilePath->setText(path);
  ui->MemoSQL->setPlainText(Q(*text));
  ui->MemoSQL->setReadOnly(true);
}

void TFmTaskEdit::OnBTEditClick() {
  ui->MemoSQL->setReadOnly(false);
  ui->MemoSQL->setFocus();
}

void TFmTaskEdit::OnSPBBakNetsahreClick() { AddDestination(models::DestNetShare); }
void TFmTaskEdit::OnSPBBakFtpClick() { AddDestination(models::DestFtp); }
void TFmTaskEdit::OnSPBBakQiNiuClick() { AddDestination(models::DestQiNiu); }

void TFmTaskEdit::AddDestination(int kind) {
  TFmControlCenterEdit picker(kind, this);
  if (picker.exec() != QDialog::Accepted || picker.SelectedId() <= 0) return;
  auto id = mcservice::AddDestination(fTask.Id, kind, picker.SelectedId());
  if (!id.ok()) {
    Boxes().Warn(this, Q(id.message()));
    return;
  }
  if (*id > 0) Boxes().Show(this, "实例保存成功");
  showControlCenterall();
}

void TFmTaskEdit::showControlCenterall() {
  ui->ListViewControlCenter->clear();
  if (fTask.Id <= 0) return;
  for (const auto& row : mcservice::DestinationRows(fTask.Id)) {
    auto* item = new QTreeWidgetItem(ui->ListViewControlCenter, {Q(row.kind), Q(row.name), Q(row.detail)});
    item->setData(0, kLinkRole, QVariant::fromValue<qlonglong>(row.link_id));
  }
}

void TFmTaskEdit::OnSPBTaskControlDelClick() {
  const QTreeWidgetItem* item = ui->ListViewControlCenter->currentItem();
  if (item == nullptr || !item->isSelected()) {
    Boxes().Show(this, "请先选中一条备份目标");
    return;
  }
  const int64_t link = item->data(0, kLinkRole).toLongLong();
  if (link == 0) return;
  if (!Boxes().Confirm(this, "确定删除选中的备份目标吗?")) return;
  delTaskControlChild(link);
}

void TFmTaskEdit::delTaskControlChild(int64_t link_id) {
  if (!mcservice::DeleteLink(link_id).ok()) {
    Boxes().Warn(this, "删除失败！");
    return;
  }
  Boxes().Show(this, "删除成功！");
  showControlCenterall();
}

TFmTaskEdit* NewTaskForm(QWidget* owner, bool new_task, const models::Task& task, TaskEditorContext context) {
  // The owner's window, not a task panel: a rebuilt task list takes its panels away.
  auto* editor = new TFmTaskEdit(std::move(context), new_task, task, owner ? owner->window() : nullptr);
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor->Init();
  editor->open();
  return editor;
}

}  // namespace forms
