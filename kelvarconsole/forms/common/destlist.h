// The one page class of the three destination pages: the list of one kind's stored destinations,
// each row referring to the record it shows, with add, change, delete and a connection test of the
// selected one beside the GUI thread. Each page keeps its own form (its object names stay) and
// hands its widgets here with the operation set's description of its kind.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "internal/operations/mcservice/destkinds.h"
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

// A list of one kind of destination, as the operation set describes it (mcservice::DestinationKind),
// edited in Dialog (built on a record and a parent).
template <class Kind, class Dialog>
class DestinationList final : public DestinationListBase {
 public:
  using Record = typename Kind::Record;

  DestinationList(QWidget* page, const Kind& kind, const DestinationListParts& parts)
      : DestinationListBase(page, parts), kind_(kind) {}

  void Reload() override {
    rows_.Show(parts_.list, kind_.operations.all(), [this](const Record& r) {
      QStringList cells;
      for (const std::string& cell : kind_.cells(r)) cells << Q(cell);
      return cells;
    });
    if (reloaded) reloaded();
  }
  std::optional<Record> Selected() const { return rows_.Selected(parts_.list); }

  // Called after every reload (the FTP page clears its detail panel).
  std::function<void()> reloaded;

 private:
  void Open(const Record& record) {
    Dialog dialog(record, page_->window());
    if (dialog.exec() == QDialog::Accepted) Reload();
  }
  void Add() override { Open(Record{}); }
  void Edit() override {
    const auto row = Selected();
    if (!row) return Boxes().Show(page_, kind_.names.choose_to_edit);
    Open(*row);
  }
  void Remove() override {
    const auto row = Selected();
    if (!row) return Boxes().Show(page_, kind_.names.choose_to_delete);
    if (row->Id == 0) return;
    if (!Boxes().Confirm(page_, kind_.names.confirm_delete)) return;
    const auto said = mcservice::DeletedDestination(kind_.operations.remove(row->Id));
    Boxes().Tell(page_, Q(said.message), said.ok);
    if (said.ok) Reload();
  }
  // A row's form has no secret: the operation set tests with the stored one of its id.
  void Test() override {
    const auto row = Selected();
    if (!row) return Boxes().Show(page_, kind_.names.choose_to_test);
    tester_->Start([test = kind_.operations.page_test, form = kind_.form_of(*row)](const utils::Context&) {
      return test(form);
    });
  }

  const Kind& kind_;
  RowRecords<Record> rows_;
};

// One destination page: its own form (whose object names stay) over the list of one kind.
class DestinationPage : public QWidget {
  Q_OBJECT

 public:
  ConnectionTest* Tester() const { return list_->Tester(); }
  // Shows the stored destinations again.
  void Reload() { list_->Reload(); }

 protected:
  explicit DestinationPage(QWidget* parent) : QWidget(parent) {}
  // Called once by the page's constructor, after its form is set up.
  template <class Dialog, class Kind>
  DestinationList<Kind, Dialog>* Attach(const Kind& kind, const DestinationListParts& parts,
                                        std::initializer_list<int> widths) {
    int column = 0;
    for (int width : widths) parts.list->setColumnWidth(column++, width);
    auto* list = new DestinationList<Kind, Dialog>(this, kind, parts);
    list_ = list;
    return list;
  }

 private:
  DestinationListBase* list_ = nullptr;
};

}  // namespace forms
