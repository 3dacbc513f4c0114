// What the three destination pages share: the list of one kind's stored destinations, each row
// referring to the record it shows, with add, change, delete and a connection test of the selected
// one beside the GUI thread. Each page keeps its own form (its object names stay) and hands its
// widgets here with a kind that says how its records look and which operations serve them.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <optional>
#include <vector>

#include "internal/operations/mcservice/destinations.h"
#include "internal/operations/mcservice/destpages.h"
#include "kelvarconsole/forms/common/conntest.h"
#include "kelvarconsole/forms/common/msgbox.h"

namespace forms {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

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

// The widgets of a destination page the list works on.
struct DestinationListParts {
  QTreeWidget* list;
  QAbstractButton* add;
  QAbstractButton* edit;
  QAbstractButton* remove;
  QAbstractButton* test;
  QAbstractButton* cancel_test;
};

// The buttons' connections (a class template cannot be a Qt object itself).
class DestinationListBase : public QObject {
  Q_OBJECT

 public:
  ConnectionTest* Tester() const { return tester_; }
  // Shows the stored destinations again.
  virtual void Reload() = 0;

 protected:
  DestinationListBase(QWidget* page, const DestinationListParts& parts);
  virtual void Add() = 0;
  virtual void Edit() = 0;
  virtual void Remove() = 0;
  virtual void Test() = 0;

  QWidget* page_;
  DestinationListParts parts_;
  ConnectionTest* tester_;
};

// Kind gives: Record, Dialog (the edit dialog, built on a record and a parent), Form (what a test
// takes), the texts kChooseToEdit, kChooseToDelete, kConfirmDelete and kChooseToTest, and
//   std::vector<Record> All();                   (the operation set's list of the kind)
//   QStringList Cells(const Record&);
//   utils::Status Delete(int64_t id);            (the operation set's delete of the kind)
//   Form TestForm(const Record&);
//   mcservice::PageSaid Test(const Form&);       (the page's connection test of the kind)
template <class Kind>
class DestinationList final : public DestinationListBase {
 public:
  using Record = typename Kind::Record;

  DestinationList(QWidget* page, const DestinationListParts& parts) : DestinationListBase(page, parts) {}

  void Reload() override {
    rows_.Show(parts_.list, Kind::All(), Kind::Cells);
    if (reloaded) reloaded();
  }
  std::optional<Record> Selected() const { return rows_.Selected(parts_.list); }

  // Called after every reload (the FTP page clears its detail panel).
  std::function<void()> reloaded;

 private:
  void Open(const Record& record) {
    typename Kind::Dialog dialog(record, page_->window());
    if (dialog.exec() == QDialog::Accepted) Reload();
  }
  void Add() override { Open(Record{}); }
  void Edit() override {
    const auto row = Selected();
    if (!row) return Boxes().Show(page_, Kind::kChooseToEdit);
    Open(*row);
  }
  void Remove() override {
    const auto row = Selected();
    if (!row) return Boxes().Show(page_, Kind::kChooseToDelete);
    if (row->Id == 0) return;
    if (!Boxes().Confirm(page_, Kind::kConfirmDelete)) return;
    const auto said = mcservice::DeletedDestination(Kind::Delete(row->Id));
    Boxes().Tell(page_, Q(said.message), said.ok);
    if (said.ok) Reload();
  }
  void Test() override {
    const auto row = Selected();
    if (!row) return Boxes().Show(page_, Kind::kChooseToTest);
    tester_->Start([form = Kind::TestForm(*row)](const utils::Context&) { return Kind::Test(form); });
  }

  RowRecords<Record> rows_;
};

}  // namespace forms
