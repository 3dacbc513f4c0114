/*
 * Wires a destination page's buttons to the virtual operations that the class template supplies.
 */
#include "kelvarconsole/forms/common/destlist.h"

namespace forms {

DestinationListBase::DestinationListBase(QWidget* page, const DestinationListParts& parts)
    : QObject(page), page_(page), parts_(parts), tester_(new ConnectionTest(page, parts.test, parts.cancel_test)) {
  // The lambdas dispatch virtually at click time, when the derived list is fully built.
  connect(parts_.add, &QAbstractButton::clicked, this, [this] { Add(); });
  connect(parts_.edit, &QAbstractButton::clicked, this, [this] { Edit(); });
  connect(parts_.remove, &QAbstractButton::clicked, this, [this] { Remove(); });
  connect(parts_.test, &QAbstractButton::clicked, this, [this] { Test(); });
}

}  // namespace forms
