/*
 * Connects the backup storage settings with the widgets that edit them. The constructor fills the
 * page with defaults, getStoreInfo() replaces them with the stored values, and saving collects the
 * fields, has them checked, asks the engine about the folder and only then writes. The method and
 * encryption lists depend on the format, and the level decides whether a method can be chosen. Two
 * flags are shared by loading and editing: one remembers that a password is stored, the other
 * marks changes made by the page itself.
 */
#include "kelvarconsole/forms/storepage/storepage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

#include "internal/operations/mcservice/storepage.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_storepage.h"

namespace forms {
namespace {

void Fill(QComboBox* box, const std::vector<mcservice::CodeItem>& items) {
  box->clear();
  for (const auto& item : items) box->addItem(QString::fromUtf8(item.text), item.code);
}

// findData() gives -1 for a code that is not in the list, which clears the selection instead of
// keeping the old one.
void SelectCode(QComboBox* box, int code) { box->setCurrentIndex(box->findData(code)); }

// Nothing selected reads as 0. With the store-only level the method list has no selection, so 0 is
// passed on as the method.
int Code(const QComboBox* box) { return box->currentIndex() < 0 ? 0 : box->currentData().toInt(); }

}  // namespace

TStorePage::TStorePage(QWidget* parent, std::string engine)
    : QWidget(parent),
      ui(new Ui::TStorePage),
      engine_(std::move(engine)) {
  ui->setupUi(this);
  ui->LbLevelCost->setText(QString::fromUtf8(mcservice::kLevelCostHint));
  ui->CbCompressLevel->setToolTip(QString::fromUtf8(mcservice::kLevelCostHint));
  // Without focus on the button, a click on it does not end the edit in the folder field. Saving
  // reads the field's text directly and does not depend on that.
  ui->SPBStoreOK->setFocusPolicy(Qt::NoFocus);
  connect(ui->SPBStoreOK, &QToolButton::clicked, this, &TStorePage::OnSPBStoreOKClick);
  // activated() comes from a user's choice only, so SelectCode() does not run these handlers.
  // toggled() also fires on setChecked(), which is why the tick box needs fCBStoreSetNullpassNil.
  connect(ui->CbCompressFormat, &QComboBox::activated, this, &TStorePage::OnCbCompressFormatChange);
  connect(ui->CbCompressLevel, &QComboBox::activated, this, &TStorePage::OnCbCompressLevelChange);
  connect(ui->CheckBSetNullpasw, &QCheckBox::toggled, this, &TStorePage::OnCheckBSetNullpaswClick);
  connect(ui->EDStorePath, &QLineEdit::editingFinished, this, &TStorePage::ShowFreeSpace);
  InitSetFormData();
}

// The folder field loses its focus while the page is being taken down and would report an edit.
TStorePage::~TStorePage() { ui->EDStorePath->disconnect(this); }

void TStorePage::InitSetFormData() {
  Fill(ui->CbCompressFormat, mcservice::FormatItems());
  SelectCode(ui->CbCompressFormat, mcservice::kFormat7z);
  Fill(ui->CbCompressLevel, mcservice::LevelItems());
  SelectCode(ui->CbCompressLevel, mcservice::kLevelStandard);
  // Selecting the format in code does not run its change handler, so the dependent lists are
  // filled here by hand.
  FillFormatLists(mcservice::kFormat7z);
  ui->EDStorePath->setText(mcservice::kDefaultStoreFolder);
  ShowFreeSpace();
}

// Refills both lists for the format and selects the first entry, or nothing when a list is empty.
// Earlier choices are lost, so a stored method or encryption must be selected after this call.
void TStorePage::FillFormatLists(int format) {
  Fill(ui->CbCompressMethod, mcservice::MethodItems(format));
  Fill(ui->CbCompressencrySuanfa, mcservice::EncryptionItems(format));
  ui->CbCompressMethod->setCurrentIndex(ui->CbCompressMethod->count() > 0 ? 0 : -1);
  ui->CbCompressencrySuanfa->setCurrentIndex(ui->CbCompressencrySuanfa->count() > 0 ? 0 : -1);
}

void TStorePage::getStoreInfo() {
  mcservice::StorepathForm f;
  if (mcservice::ReadStorageSettings(&f).ok()) {
    ui->EDStorePath->setText(QString::fromStdString(f.Path.empty() ? mcservice::kDefaultStoreFolder : f.Path));
  }
  ui->CheckBCompress->setChecked(f.IsCompress == "1");
  ui->CheckBVerify->setChecked(f.IsVerify == "1");
  ui->CheckBKeepPlain->setChecked(f.KeepPlain == "1");
  // The stored compression is shown with the switch off too, so that turning it on and saving
  // keeps what was chosen instead of the page's defaults.
  if (f.Compact.CptType == mcservice::kFormat7z || f.Compact.CptType == mcservice::kFormatZip) {
    SelectCode(ui->CbCompressFormat, f.Compact.CptType);
    FillFormatLists(f.Compact.CptType);
    SelectCode(ui->CbCompressLevel, f.Compact.CptLevel);
    if (f.Compact.CptLevel == 0) {
      ui->CbCompressMethod->setCurrentIndex(-1);
    } else {
      SelectCode(ui->CbCompressMethod, f.Compact.Cptmethod);
    }
    // Store-only needs no method: the list is shown as the level rule leaves it.
    ui->CbCompressMethod->setEnabled(Code(ui->CbCompressLevel) != mcservice::kLevelStoreOnly);
    SelectCode(ui->CbCompressencrySuanfa, f.Compact.EncSuanfa);
  }
  storeHasPsw = f.BHasPaw;
  if (storeHasPsw) {
    ui->EdCompresspwd->setPlaceholderText(mcservice::kStoredPasswordHint);
    // setChecked() emits toggled() when the state changes. The flag keeps
    // OnCheckBSetNullpaswClick() from taking that for the user's own tick; this branch sets the
    // password fields itself.
    fCBStoreSetNullpassNil = true;
    ui->CheckBSetNullpasw->setChecked(false);
    fCBStoreSetNullpassNil = false;
    ui->EdCompresspwd->setEnabled(true);
    ui->EdCompresspwd2->setEnabled(true);
  } else {
    fCBStoreSetNullpassNil = true;
    ui->CheckBSetNullpasw->setChecked(true);
    fCBStoreSetNullpassNil = false;
    ui->EdCompresspwd->setPlaceholderText("");
    ui->EdCompresspwd->setEnabled(false);
    ui->EdCompresspwd2->setEnabled(false);
  }
  ui->EdCompresspwd->setText(QString::fromStdString(f.Compact.Pasd));
  ShowFreeSpace();
}

void TStorePage::OnCbCompressFormatChange() {
  const int format = Code(ui->CbCompressFormat);
  FillFormatLists(format);
  if (format == mcservice::kFormat7z || format == mcservice::kFormatZip) {
    // A new format starts at the standard level. The method list is opened again because the
    // previous level may have been store-only, which closes it.
    SelectCode(ui->CbCompressLevel, mcservice::kLevelStandard);
    ui->CbCompressMethod->setEnabled(true);
  }
}

void TStorePage::OnCbCompressLevelChange() {
  if (Code(ui->CbCompressLevel) == mcservice::kLevelStoreOnly) {
    ui->CbCompressMethod->setCurrentIndex(-1);
    ui->CbCompressMethod->setEnabled(false);
    return;
  }
  ui->CbCompressMethod->setEnabled(true);
  // Coming back from store-only leaves no method selected, so the first one is taken. A method
  // that is already chosen stays when the level moves between compressing levels.
  if (ui->CbCompressMethod->currentIndex() < 0 && ui->CbCompressMethod->count() > 0)
    ui->CbCompressMethod->setCurrentIndex(0);
}

void TStorePage::OnCheckBSetNullpaswClick() {
  if (fCBStoreSetNullpassNil) return;
  const bool none = ui->CheckBSetNullpasw->isChecked();
  if (none) {
    ui->EdCompresspwd->clear();
    ui->EdCompresspwd2->clear();
    ui->EdCompresspwd->setPlaceholderText("");
  }
  ui->EdCompresspwd->setEnabled(!none);
  ui->EdCompresspwd2->setEnabled(!none);
}

void TStorePage::OnSPBStoreOKClick() {
  mcservice::StorePageInput in;
  in.folder = ui->EDStorePath->text().toStdString();
  in.format = Code(ui->CbCompressFormat);
  in.level = Code(ui->CbCompressLevel);
  in.method = Code(ui->CbCompressMethod);
  in.encryption = Code(ui->CbCompressencrySuanfa);
  in.password = ui->EdCompresspwd->text().toStdString();
  in.confirm = ui->EdCompresspwd2->text().toStdString();
  in.compress = ui->CheckBCompress->isChecked();
  in.password_null = ui->CheckBSetNullpasw->isChecked();
  // Loading shows a stored password only as a hint, so the check is told separately that one
  // exists.
  in.has_stored = storeHasPsw;
  in.verify = ui->CheckBVerify->isChecked();
  in.keep_plain = ui->CheckBKeepPlain->isChecked();
  const auto checked = mcservice::CheckStorePage(in);
  // A message from the check stops here, before the engine is asked or anything is written.
  if (!checked.message.empty()) {
    Boxes().Warn(this, QString::fromStdString(checked.message));
    return;
  }
  // The engine writes the backups, so the engine's user is the one that must manage the folder.
  const mcservice::FolderAnswer folder = mcservice::AskEngineAboutFolder(engine_, in.folder);
  if (!folder.refusal.empty()) {
    Boxes().Warn(this, QString::fromStdString(folder.refusal));
    return;
  }
  const mcservice::PageSaid said = mcservice::SaveStorePage(checked.form);
  Boxes().Tell(this, QString::fromStdString(said.message), said.ok);
  // A folder refusal has already ended the save above; a warning does not, and is shown only after
  // the settings were saved.
  if (said.ok && !folder.warning.empty()) Boxes().Warn(this, QString::fromStdString(folder.warning));
  // A refused save leaves the page as the user left it.
  if (said.ok) getStoreInfo();
}

// Connected to editingFinished(), so it runs when the user presses Enter or leaves the field, not
// on each key.
void TStorePage::ShowFreeSpace() {
  ui->LbFreeSpace->setText(QString::fromStdString(mcservice::FreeSpaceText(ui->EDStorePath->text().toStdString())));
}

}  // namespace forms
