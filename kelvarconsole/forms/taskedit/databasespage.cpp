/*
 * Chooses which databases of an instance a backup takes and shows them in a list. Start decodes
 * the task's stored selection but lists nothing; ShowStored then sets the instance and applies
 * that selection, and SetInstance later swaps the instance while carrying the ticks over. These
 * two and the mode box lead to SetLIistView, which rebuilds the list from the server. Collect
 * hands the mode and, where it applies, the ticked names to the edit.
 */
#include "kelvarconsole/forms/taskedit/databasespage.h"

#include <QComboBox>
#include <QTreeWidget>

#include "internal/store/bakdata.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_databasespage.h"

namespace forms {
namespace {

constexpr int kColumnWidth = 100;
constexpr int kNameColumnWidth = 180;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TaskDatabasesPage::TaskDatabasesPage(QWidget* parent) : QWidget(parent), ui(new Ui::TaskDatabasesPage) {
  ui->setupUi(this);
  // A change of mode ticks the names stored with the task again, not ticks made since; only
  // SetInstance carries those over.
  connect(ui->CBbakdatabase, &QComboBox::currentIndexChanged, this,
          [this] { SetLIistView(ui->CBbakdatabase->currentIndex(), fStoredNames); });
}

TaskDatabasesPage::~TaskDatabasesPage() = default;

void TaskDatabasesPage::Start(TaskEditorContext context, const models::Task& task) {
  ctx_ = std::move(context);
  models::BackupSelection data;
  // A task without stored data, or with data that cannot be decoded, starts at selection 0,
  // nothing chosen.
  const bool read = !task.BakData.empty() && models::DecodeBakData(&data, task.BakData).ok();
  fStoredNames = data.DBnames;
  fStoredSelection = read ? data.DBType : 0;
  ui->PageControlBakTarget->setTabVisible(ui->PageControlBakTarget->indexOf(ui->TabTreeview), false);
  ui->PageControlBakTarget->setCurrentWidget(ui->TabListView);
  ui->ListView1->setColumnCount(4);
  for (int i = 0; i < 4; ++i) ui->ListView1->setColumnWidth(i, kColumnWidth);
  // Names such as performance_schema do not fit into the other columns' width.
  ui->ListView1->setColumnWidth(0, kNameColumnWidth);
  // Stays in force to the end of the function, so filling the box does not query a server before
  // an instance is known.
  const QSignalBlocker quiet(ui->CBbakdatabase);
  ui->CBbakdatabase->clear();
  // The position of an entry is the mode that is stored and passed to DatabaseRows, so the order
  // must not change.
  ui->CBbakdatabase->addItems({"请选择", "全部数据库", "全部数据库，不含系统库", "部分数据库"});
  ui->CBbakdatabase->setCurrentIndex(0);
}

void TaskDatabasesPage::ShowStored(int64_t instance_id) {
  fInstance = instance_id;
  {
    const QSignalBlocker quiet(ui->CBbakdatabase);
    // A stored number outside the four entries, such as 7, falls back to 0 instead of leaving the
    // box without a choice.
    ui->CBbakdatabase->setCurrentIndex(fStoredSelection >= 0 && fStoredSelection <= 3 ? fStoredSelection : 0);
  }
  SetLIistView(ui->CBbakdatabase->currentIndex(), fStoredNames);
}

void TaskDatabasesPage::SetInstance(int64_t instance_id) {
  // Read before the list is rebuilt, because SetLIistView clears the items the ticks live in.
  const std::vector<std::string> ticked = TickedNames();
  fInstance = instance_id;
  SetLIistView(ui->CBbakdatabase->currentIndex(), ticked);
}

std::vector<std::string> TaskDatabasesPage::TickedNames() const {
  // A catalogue that could not be read must not unselect the stored databases.
  if (fListFailed) return fStoredNames;
  std::vector<std::string> names;
  for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = ui->ListView1->topLevelItem(i);
    // Rows listed without a check box have no check state data; they are passed over and not read
    // as unticked.
    if (item->data(0, Qt::CheckStateRole).isValid() && item->checkState(0) == Qt::Checked)
      names.push_back(item->text(0).toStdString());
  }
  return names;
}

void TaskDatabasesPage::SetLIistView(int mode, const std::vector<std::string>& ticked) {
  ui->ListView1->clear();
  fListFailed = false;
  const int64_t instance = fInstance;
  // Leaves an empty list that does not count as failed: without a mode or an instance there is
  // nothing to ask for.
  if (mode <= 0 || instance <= 0) return;
  auto rows = mcservice::DatabaseRows(instance, mode, ticked);
  if (!rows.ok()) {
    fListFailed = true;
    Boxes().Warn(this, Q(rows.message()));
    return;
  }
  // Only the mode for chosen databases gets check boxes; in the others the rows just show what the
  // backup will take.
  const bool boxes = mode == models::BakListedDatabases;
  for (const auto& row : *rows) {
    auto* item = new QTreeWidgetItem(ui->ListView1, {Q(row.info.Dbname), Q(row.info.CreateTime), Q(row.info.CompaLevel),
                                                     Q(row.info.FileName)});
    if (boxes) item->setCheckState(0, row.ticked ? Qt::Checked : Qt::Unchecked);
  }
}

void TaskDatabasesPage::Collect(mcservice::TaskEdit* edit) const {
  edit->selection = ui->CBbakdatabase->currentIndex();
  // The names are filled in only for a chosen list. If that list could not be read, TickedNames
  // supplies the stored names, so saving does not drop them.
  if (edit->selection == models::BakListedDatabases) edit->ticked = TickedNames();
}

}  // namespace forms
