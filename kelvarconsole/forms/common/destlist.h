// What the destination pages share: a report list whose rows each refer to the record they show,
// kept until the next reload, and the page's connection test beside the GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <optional>
#include <vector>

namespace forms {

template <class Record>
class RowRecords {
 public:
  // Empties the list and shows one row per record, in order.
  template <class Cells>
  void Show(QTreeWidget* list, std::vector<Record> records, Cells cells) {
    list->clear();
    records_ = std::move(records);
    for (size_t i = 0; i < records_.size(); ++i) {
      auto* item = new QTreeWidgetItem(list, cells(records_[i]));
      item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    }
  }
  // The record of the selected row.
  std::optional<Record> Selected(const QTreeWidget* list) const {
    const QTreeWidgetItem* item = list->currentItem();
    if (!item || !item->isSelected()) return std::nullopt;
    const size_t i = item->data(0, Qt::UserRole).toULongLong();
    if (i >= records_.size()) return std::nullopt;
    return records_[i];
  }

 private:
  std::vector<Record> records_;
};

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace forms
