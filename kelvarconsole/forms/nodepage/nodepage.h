// The settings page "节点": the remote task nodes with the tasks that run on each, and add, change
// and delete through the node operations; the engine is told about the tasks of a changed node.
#pragma once

#include <QScopedPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/operations/mcservice/nodes.h"
#include "kelvarconsole/forms/common/destlist.h"

namespace Ui {
class TNodePage;
}

namespace forms {

class TNodePage : public QWidget {
  Q_OBJECT

 public:
  // engine: "ip:port" of the control channel.
  TNodePage(QWidget* parent, std::string engine);
  ~TNodePage() override;

  // Reloads the list and empties the fields.
  void showNodeall();

 private:
  void OnListViewNodeSelectItem();
  void OnBtnNodeAppendClick();
  void OnBtnNodeSaveClick();
  void OnBtnNodeDelClick();
  void ClearFields();
  void TellEngine(const std::vector<int64_t>& tasks) const;

  QScopedPointer<Ui::TNodePage> ui;
  std::string engine_;
  RowRecords<mcservice::NodeRow> rows_;
  int64_t editing_ = 0;  // the node the fields show; 0 for a new one
};

}  // namespace forms
