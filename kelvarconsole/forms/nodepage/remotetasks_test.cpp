// Remote task nodes and the task kinds that are not backups or scripts, on a real store shared
// with a real engine process: the "节点" settings page (list, add, change, delete, its refusals)
// and the task editor opening and saving HTTP and remote-command tasks without changing their kind.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "internal/operations/mcservice/engineinfo.h"
#include "internal/operations/mcservice/nodes.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/migration.h"
#include "internal/store/sqlmap.h"
#include "internal/store/store.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/forms/nodepage/nodepage.h"
#include "kelvarconsole/forms/taskedit/taskedit.h"
#include "kelvarconsole/testing/offline_options.h"
#include "kelvarconsole/testing/screenshot.h"
#include "kelvarconsole/testing/scripted_boxes.h"
#include "kelvarconsole/testing/widgets.h"
#include "tests/engine_process.h"
#include "tests/free_port.h"

namespace {

using testsupport::Find;
using testsupport::Type;

// A failed statement ends the whole run through qFatal, since checks on a half-prepared store
// would prove nothing.
void Sql(const std::string& sql) {
  auto done = models::ExecWrite(sql, {});
  if (!done.ok()) qFatal("%s: %s", sql.c_str(), done.message().c_str());
}

void Click(QWidget& w, const char* button) { QTest::mouseClick(Find<QPushButton>(w, button), Qt::LeftButton); }

QStringList Column(QTreeWidget* list, int column) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

// Picks the first row whose column 0 equals the text. The row is made both current and selected,
// because the page fills its fields from the selection.
void Select(QTreeWidget* list, const QString& first_cell) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->text(0) != first_cell) continue;
    list->setCurrentItem(list->topLevelItem(i));
    list->topLevelItem(i)->setSelected(true);
    return;
  }
  qFatal("no row %s", qPrintable(first_cell));
}

// The result follows the order of the list, not the order in which the entries were ticked.
QStringList Ticked(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked) out << list->item(i)->text();
  return out;
}

void Tick(QListWidget* list, const QString& text, bool on) {
  const auto found = list->findItems(text, Qt::MatchExactly);
  if (found.size() != 1) qFatal("no node %s", qPrintable(text));
  found[0]->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

}  // namespace

// All tests share one engine process and one store, set up once in initTestCase, while init
// empties the task and node tables before each. The helpers write through the same operations the
// program uses and read the result back from the store, so a check covers what was really saved
// and not just what a form shows.
class RemoteTasksTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testsupport::EngineProcess> engine_;
  // The port goes into both the engine's configuration and Engine(), so the two have to come from
  // this one value.
  std::string port_;

  std::string Engine() const { return "127.0.0.1:" + port_; }

  // Saves through the operation the page uses, so its rules apply here too; a refusal ends the run
  // instead of returning an id of no use.
  int64_t Node(const std::string& host, int64_t port, const std::string& alias) {
    models::Node n;
    n.Name = host;
    n.Port = port;
    n.Alias = alias;
    const mcservice::NodeChange saved = mcservice::SaveNode(n);
    if (!saved.ok) qFatal("node: %s", saved.message.c_str());
    return saved.id;
  }
  // Stores a task without passing through the editor. Pass nullopt for nodes when the kind has
  // none, as for HTTP; for a remote command the ids are given in the order wanted.
  int64_t Task(const std::string& name, int protocol, const std::string& command, int method,
               std::optional<std::vector<int64_t>> nodes) {
    mcservice::TaskForm f;
    f.Name = name;
    // Seconds come first: this fires at 02:30:00 every day, so an engine that has read the task
    // has a next run to report.
    f.Spec = "0 30 02 1/1 * ?";
    f.DateType = 3;
    f.Protocol = protocol;
    f.Command = command;
    f.HttpMethod = method;
    f.NodeIds = std::move(nodes);
    auto id = mcservice::StoreTask(f);
    if (!id.ok()) qFatal("task: %s", id.message().c_str());
    return *id;
  }
  static models::Task Stored(int64_t id) {
    // Success alone is not taken as proof that the row exists; the id that comes back must be the
    // one asked for.
    auto t = models::Task::Detail(id);
    if (!t.ok() || t->Id != id) qFatal("task %lld not stored", static_cast<long long>(id));
    return *t;
  }
  // Keeps the order of the task's Hosts, which lets a test check the order of nodes as well as the
  // set.
  static std::vector<int64_t> NodesOf(int64_t id) {
    std::vector<int64_t> out;
    for (const auto& h : Stored(id).Hosts) out.push_back(h.HostId);
    return out;
  }
  static size_t TaskCount() {
    auto all = models::Task::ListAll();
    return all.ok() ? all->size() : 0;
  }
  bool EngineHasNextRun(int64_t id) const {
    // One id is asked for, so the answer is element 0. No answer and a zero time both count as
    // having no next run.
    auto next = mcservice::NextRunTimes(Engine(), {id})[0];
    return next && !next->IsZero();
  }

  // A task with id 0 opens the editor for a new task, any other id for a change. The wait for
  // exposure matters because the tests go on to check isVisible and send mouse clicks.
  std::unique_ptr<forms::TFmTaskEdit> Editor(const models::Task& task) {
    auto e = std::make_unique<forms::TFmTaskEdit>(forms::TaskEditorContext{Engine(), {}}, task.Id == 0, task, nullptr);
    e->Init();
    e->show();
    if (!QTest::qWaitForWindowExposed(e.get())) qFatal("editor not shown");
    return e;
  }
  std::unique_ptr<forms::TNodePage> Page() {
    auto p = std::make_unique<forms::TNodePage>(nullptr, Engine());
    p->resize(820, 420);
    p->showNodeall();
    p->show();
    if (!QTest::qWaitForWindowExposed(p.get())) qFatal("page not shown");
    return p;
  }
  // Leaves the remark untouched, so a test that needs one types it separately.
  static void FillNode(QWidget& page, const QString& host, int port, const QString& alias) {
    Type(page, "EDNodeHost", host);
    Find<QSpinBox>(page, "SPEDNodePort")->setValue(port);
    Type(page, "EDNodeAlias", alias);
  }
  static void Ok(QWidget& e) { QTest::mouseClick(Find<QToolButton>(e, "SBTaskOK"), Qt::LeftButton); }
  // Asks the tab bar and not the page widget: a page that is merely not the current tab is
  // invisible as well, which would look the same as a hidden tab.
  static bool PageShown(QWidget& e, const char* page) {
    auto* tabs = Find<QTabWidget>(e, "PageControlSelectDB");
    return tabs->isTabVisible(tabs->indexOf(Find<QWidget>(e, page)));
  }

 private slots:
  void initTestCase() {
    // The order counts. The engine object provides the directory, the store is opened there and
    // both migrations run, and only then is the engine started, so it finds its tables in place.
    // Its version is then polled for up to 60 seconds, because the process needs time before it
    // answers.
    port_ = std::to_string(testsupport::FreePort());
    engine_ = std::make_unique<testsupport::EngineProcess>(
        "[default]\ninitial_admin_password=x1\n[server]\nip=127.0.0.1\nport=" + port_ + "\nisopenport=true\n");
    QVERIFY(models::OpenStore(engine_->Dir() + "/" + models::kStoreFileName).ok());
    QVERIFY(models::CliMigration::Install().ok());
    QVERIFY(models::Migration::Install().ok());
    engine_->Start();
    QTRY_VERIFY_WITH_TIMEOUT(!mcservice::EngineVersion(Engine()).empty(), 60000);
  }
  void init() {
    // Qt Test calls init before each data row as well, so every row starts with no tasks and no
    // nodes.
    for (const char* table : {"task", "task_host", "node"}) Sql(std::string("DELETE FROM ") + table);
  }

  // The page lives under 系统设置 as "节点".
  void nodeTabIsASettingsPage() {
    // Declared before the window and so destroyed after it: the answer set on the last line is
    // still there while the window goes.
    testsupport::ScriptedBoxes boxes;
    Node("10.0.0.5", 5921, "财务库");
    forms::TMainForm w(testsupport::OfflineOptions());
    w.resize(1100, 720);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(Find<QToolButton>(w, "SPBNavigTotalSet"), Qt::LeftButton);
    auto* tabs = Find<QTabWidget>(w, "PageControlTotalSet");
    auto* tab = Find<QWidget>(w, "TabSetNode");
    QCOMPARE(tabs->tabText(tabs->indexOf(tab)), QString("节点"));
    tabs->setCurrentWidget(tab);
    // Searching below the tab, and not the whole window, shows that the node page sits in this
    // very tab.
    auto* page = tab->findChild<forms::TNodePage*>();
    QVERIFY(page);
    QCOMPARE(Column(Find<QTreeWidget>(*page, "ListViewNode"), 2), QStringList{"财务库"});
    QVERIFY(testsupport::SaveScreenshot(&w, "remotetasks_settings_node_tab"));
    boxes.answers = {true};  // the close question
  }

  void nodePageRefusesBadValues_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("message");
    QTest::newRow("no address") << QString("  ") << 5921 << QString("节点地址不能为空");
    QTest::newRow("no port") << QString("10.0.0.6") << 0 << QString("节点端口取值1-65535");
    QTest::newRow("address taken") << QString(" 10.0.0.5 ") << 5921 << QString("节点已存在");
  }
  void nodePageRefusesBadValues() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, message);
    testsupport::ScriptedBoxes boxes;
    // This is the node the "address taken" row collides with. It is stored before the page opens,
    // so the list must still show just this one after each refusal.
    Node("10.0.0.5", 5921, "");
    auto page = Page();
    Click(*page, "BtnNodeAppend");
    FillNode(*page, host, port, "新节点");
    Click(*page, "BtnNodeSave");
    QCOMPARE(boxes.shown, QStringList{message});
    QVERIFY(boxes.LastWarned());
    QCOMPARE(Column(Find<QTreeWidget>(*page, "ListViewNode"), 0), QStringList{"10.0.0.5"});
    QCOMPARE(Find<QLineEdit>(*page, "EDNodeAlias")->text(), QString("新节点"));  // left to mend
  }

  // Add, change and delete through the page; a changed node's task is read again by the engine,
  // a deleted node's links go with it.
  void nodePageAddsChangesAndDeletes() {
    testsupport::ScriptedBoxes boxes;
    auto page = Page();
    auto* list = Find<QTreeWidget>(*page, "ListViewNode");
    Click(*page, "BtnNodeAppend");
    FillNode(*page, "10.0.0.5", 5921, "财务库");
    Click(*page, "BtnNodeSave");
    Click(*page, "BtnNodeAppend");
    FillNode(*page, "db-7.example.net", 5922, "");
    Click(*page, "BtnNodeSave");
    QCOMPARE(boxes.shown, (QStringList{"节点保存成功", "节点保存成功"}));
    QVERIFY(!boxes.LastWarned());
    // The node added last is listed first, which fixes the row order for the column checks that
    // follow.
    QCOMPARE(Column(list, 0), (QStringList{"db-7.example.net", "10.0.0.5"}));

    auto nodes = mcservice::AllNodes();
    const int64_t task = Task("vacuum", models::TaskRPC, "vacuumdb -a", models::TaskHTTPMethodGet,
                              std::vector<int64_t>{nodes[1].Id});
    // The task was stored behind the page's back, so the list has to be reloaded before its tasks
    // column can show it.
    page->showNodeall();
    QCOMPARE(Column(list, 4), (QStringList{"", QString::number(task)}));

    Select(list, "10.0.0.5");
    QCOMPARE(Find<QLineEdit>(*page, "EDNodeAlias")->text(), QString("财务库"));
    QCOMPARE(Find<QSpinBox>(*page, "SPEDNodePort")->value(), 5921);
    // Only port and remark change, and the row count stays at two: the save must update the
    // selected node and not add a third.
    Find<QSpinBox>(*page, "SPEDNodePort")->setValue(6000);
    Type(*page, "EDNodeRemark", "机房二");
    Click(*page, "BtnNodeSave");
    QCOMPARE(boxes.shown.last(), QString("节点保存成功"));
    QCOMPARE(Column(list, 1), (QStringList{"5922", "6000"}));
    QCOMPARE(Column(list, 3), (QStringList{"", "机房二"}));
    // The task is not saved again, yet its host must report port 6000: the address is expected to
    // follow the node.
    QCOMPARE(Stored(task).Hosts.at(0).Port, int64_t{6000});
    // The page tells the engine from a pool thread, so the next run is polled for and not read
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(EngineHasNextRun(task), 30000);
    QVERIFY(testsupport::SaveScreenshot(page.get(), "remotetasks_node_page"));

    // Nothing selected, then a cancelled question, then the delete.
    Click(*page, "BtnNodeAppend");
    // The click on BtnNodeAppend cleared the selection, so this one must end in the hint without
    // asking for confirmation.
    Click(*page, "BtnNodeDel");
    QCOMPARE(boxes.shown.last(), QString("请先选中一个节点"));
    Select(list, "10.0.0.5");
    // Answers are used up in order: the first click is refused and both rows stay, the second
    // deletes.
    boxes.answers = {false, true};
    Click(*page, "BtnNodeDel");
    QCOMPARE(list->topLevelItemCount(), 2);
    // No new Select is needed, since a cancelled question leaves the row selected.
    Click(*page, "BtnNodeDel");
    // Two questions for three clicks on delete: the one without a selection asked nothing.
    QCOMPARE(boxes.asked.size(), qsizetype{2});
    QCOMPARE(boxes.shown.last(), QString("节点删除成功"));
    QCOMPARE(Column(list, 0), QStringList{"db-7.example.net"});
    // Reading the task here also proves that it outlived its node; only the link is gone.
    QVERIFY(NodesOf(task).empty());
  }

  // An HTTP task made elsewhere opens as one and stays one; the instance is not asked for.
  void httpTaskOpensAndSavesAsHttp() {
    testsupport::ScriptedBoxes boxes;
    // Uses POST and an address with a query, so neither the editor's first method nor a shortened
    // address could pass for the stored values.
    const int64_t id = Task("心跳", models::TaskHTTP, "https://example.com/hook?a=1", models::TaskHttpMethodPost, std::nullopt);
    auto e = Editor(Stored(id));
    QCOMPARE(Find<QComboBox>(*e, "CBExEType")->currentText(), QString("HTTP请求"));
    QCOMPARE(Find<QLineEdit>(*e, "EDHttpUrl")->text(), QString("https://example.com/hook?a=1"));
    QCOMPARE(Find<QComboBox>(*e, "CBHttpMethod")->currentText(), QString("POST"));
    QVERIFY(Find<QWidget>(*e, "PanelHttp")->isVisible());
    QVERIFY(!Find<QWidget>(*e, "PanelRemote")->isVisible());
    QVERIFY(!Find<QWidget>(*e, "PanelSqlRight")->isVisible());
    QVERIFY(!Find<QWidget>(*e, "CBShiLi")->isVisible());
    QVERIFY(!PageShown(*e, "TabBakDatabase"));
    QVERIFY(!PageShown(*e, "TabSheetControlCenter"));
    QVERIFY(testsupport::SaveScreenshot(e.get(), "remotetasks_editor_http"));

    Type(*e, "EDHttpUrl", "http://10.0.0.9:8080/ping");
    // Index 0 is GET, as the stored method below shows, so the save has to replace POST.
    Find<QComboBox>(*e, "CBHttpMethod")->setCurrentIndex(0);
    Ok(*e);
    QCOMPARE(boxes.shown, QStringList{"保存任务成功"});
    const models::Task t = Stored(id);
    // Protocol carries the kind of task and TaskType stays at none; both are checked so that a
    // save can't turn the task into a backup or script.
    QCOMPARE(t.Protocol, int(models::TaskHTTP));
    QCOMPARE(t.TaskType, int(models::TaskExeNone));
    QCOMPARE(t.Command, std::string("http://10.0.0.9:8080/ping"));
    QCOMPARE(t.HttpMethod, int(models::TaskHTTPMethodGet));
    QTRY_VERIFY_WITH_TIMEOUT(EngineHasNextRun(id), 30000);
  }

  // A remote task opens on its nodes; the ones kept stay in their order, a new one follows.
  void remoteTaskOpensAndSavesAsRemote() {
    testsupport::ScriptedBoxes boxes;
    const int64_t a = Node("10.0.0.5", 5921, "财务库");
    const int64_t b = Node("10.0.0.7", 5921, "");
    const int64_t c = Node("10.0.0.8", 5921, "报表库");
    // The nodes are given as b, a, against the order of their creation, so that a save which sorts
    // by id would show up in the final order.
    const int64_t id = Task("清理", models::TaskRPC, "vacuumdb -a", models::TaskHTTPMethodGet, std::vector<int64_t>{b, a});
    auto e = Editor(Stored(id));
    QCOMPARE(Find<QComboBox>(*e, "CBExEType")->currentText(), QString("远程命令"));
    QCOMPARE(Find<QLineEdit>(*e, "EDRemoteCommand")->text(), QString("vacuumdb -a"));
    auto* nodes = Find<QListWidget>(*e, "ListRemoteNodes");
    QCOMPARE(Ticked(nodes), (QStringList{"10.0.0.7:5921", "财务库 (10.0.0.5:5921)"}));
    QVERIFY(Find<QWidget>(*e, "PanelRemote")->isVisible());
    QVERIFY(!Find<QWidget>(*e, "PanelHttp")->isVisible());
    QVERIFY(testsupport::SaveScreenshot(e.get(), "remotetasks_editor_remote"));

    // Drops a and adds c: from {b, a} the save must give {b, c}, the kept node first and the new
    // one after it.
    Tick(nodes, "财务库 (10.0.0.5:5921)", false);
    Tick(nodes, "报表库 (10.0.0.8:5921)", true);
    Type(*e, "EDRemoteCommand", "reindexdb -a");
    Ok(*e);
    QCOMPARE(boxes.shown, QStringList{"保存任务成功"});
    const models::Task t = Stored(id);
    QCOMPARE(t.Protocol, int(models::TaskRPC));
    QCOMPARE(t.TaskType, int(models::TaskExeNone));
    QCOMPARE(t.Command, std::string("reindexdb -a"));
    QCOMPARE(NodesOf(id), (std::vector<int64_t>{b, c}));
    QTRY_VERIFY_WITH_TIMEOUT(EngineHasNextRun(id), 30000);
  }

  void newRequestTaskChecks_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("node");
    QTest::addColumn<QString>("message");
    // Each refused row breaks one rule. The blank command has a node ticked and the missing node
    // comes with a valid command, so the message can have only one cause. The last two rows are
    // the same forms filled in properly, to show that the checks let them through.
    QTest::newRow("http without address") << QString("HTTP请求") << QString("") << false << QString("请填写请求地址！");
    QTest::newRow("http without scheme") << QString("HTTP请求") << QString("example.com/hook") << false
                                         << QString("请求地址必须以 http:// 或 https:// 开头！");
    QTest::newRow("remote without command") << QString("远程命令") << QString(" ") << true << QString("请填写远程命令！");
    QTest::newRow("remote without node") << QString("远程命令") << QString("vacuumdb -a") << false << QString("请选择执行节点！");
    QTest::newRow("http saved") << QString("HTTP请求") << QString("https://example.com/hook") << false << QString("保存任务成功");
    QTest::newRow("remote saved") << QString("远程命令") << QString("vacuumdb -a") << true << QString("保存任务成功");
  }
  void newRequestTaskChecks() {
    QFETCH(QString, kind);
    QFETCH(QString, typed);
    QFETCH(bool, node);
    QFETCH(QString, message);
    testsupport::ScriptedBoxes boxes;
    Node("10.0.0.5", 5921, "财务库");
    auto e = Editor(models::Task{});
    // The kind is chosen before anything is typed, so that the field filled below belongs to the
    // panel on show.
    testsupport::Choose(*e, "CBExEType", kind);
    Type(*e, "EDShiLiname", "新任务");
    Type(*e, kind == "HTTP请求" ? "EDHttpUrl" : "EDRemoteCommand", typed);
    if (node) Tick(Find<QListWidget>(*e, "ListRemoteNodes"), "财务库 (10.0.0.5:5921)", true);
    if (QTest::currentDataTag() == QString("remote without node"))
      QVERIFY(testsupport::SaveScreenshot(e.get(), "remotetasks_editor_new_remote"));
    Ok(*e);
    // value(0) gives an empty string if no box appeared, so a missing message fails the comparison
    // instead of indexing an empty list.
    QCOMPARE(boxes.shown.value(0), message);
    // init emptied the table, so a refused form must leave 0 tasks and a saved one exactly 1.
    QCOMPARE(TaskCount(), message == "保存任务成功" ? size_t{1} : size_t{0});
  }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(RemoteTasksTest)
#include "remotetasks_test.moc"
