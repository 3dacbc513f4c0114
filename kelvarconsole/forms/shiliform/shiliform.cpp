/*
 * Edits one database instance: the fields are filled from a DHost record, then checked, tested or
 * saved through the service layer. NewHostForm builds the dialog, calls Init to fill it and runs
 * it modally. Typed gathers the fields into a record for both saving and testing. Changing the
 * instance type or the authentication runs ApplyAuthRule, which decides whether user and password
 * can be edited; the type also decides on the SSL mode through ApplyKind.
 */
#include "kelvarconsole/forms/shiliform/shiliform.h"

#include <QComboBox>
#include <QToolButton>

#include "internal/operations/mcservice/hosteditor.h"
#include "kelvarconsole/forms/common/conntest.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "ui_shiliform.h"

namespace forms {
namespace {

// Each item carries its code as data, so ChosenCode does not depend on the item's position.
void FillCodes(QComboBox* box, const std::vector<mcservice::CodeItem>& items) {
  box->clear();
  for (const auto& item : items) box->addItem(QString::fromUtf8(item.text), item.code);
}

// The code of the chosen item; 0 when none is chosen.
int ChosenCode(const QComboBox* box) { return box->currentIndex() < 0 ? 0 : box->currentData().toInt(); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Leaves the fields unfilled: Init has to run before the dialog is shown.
TFmShiliForm::TFmShiliForm(bool isNew, const models::DHost& host, QWidget* parent)
    : QDialog(parent), ui(new Ui::TFmShiliForm), fHost(host),
      isNew(isNew) {
  ui->setupUi(this);
  setFixedSize(848, 609);
  tester_ = new ConnectionTest(this, ui->SPBTTest, ui->SPBTCancelTest);
  // Keeps the keyboard focus on the input fields when a button is clicked.
  for (QToolButton* b : findChildren<QToolButton*>()) b->setFocusPolicy(Qt::NoFocus);
  if (!isNew) ui->Edpass->setPlaceholderText(mcservice::kHostPasswordHint);
  connect(ui->SPBTOK, &QToolButton::clicked, this, &TFmShiliForm::OnSPBTOKClick);
  connect(ui->SPBTReset, &QToolButton::clicked, this, &TFmShiliForm::OnSPBTResetClick);
  connect(ui->SPBTTest, &QToolButton::clicked, this, &TFmShiliForm::OnSPBTTestClick);
  // activated fires only when the user picks an item, so the index changes made by Init run
  // neither handler.
  connect(ui->CBAuthentication, &QComboBox::activated, this, &TFmShiliForm::OnCBAuthenticationChange);
  connect(ui->CBShiLiType, &QComboBox::activated, this, &TFmShiliForm::OnCBShiLiTypeChange);
}

TFmShiliForm::~TFmShiliForm() = default;

// Puts the editor into its starting state, both on opening and on reset: lists and blank fields
// first, then the stored values if the host exists. The stored password is not filled in.
void TFmShiliForm::Init() {
  FillCodes(ui->CBShiLiType, mcservice::InstanceTypeItems());
  FillCodes(ui->CBConnectMode, mcservice::ConnectModeItems());
  FillCodes(ui->CBAuthentication, mcservice::AuthenticationItems());
  ui->CBShiLiType->setCurrentIndex(0);
  // No connect mode is chosen at first; ChosenCode then gives 0.
  ui->CBConnectMode->setCurrentIndex(-1);
  ui->CBAuthentication->setCurrentIndex(0);
  ui->EDShiLiname->clear();
  ui->EDHost->clear();
  ui->SpinEdit1->setValue(0);
  ui->EdUser->clear();
  ui->Edpass->clear();
  ui->SPEDConnectTimeout->setValue(0);
  ui->SPEDEXETimeout->setValue(0);
  ui->CBSslMode->clear();
  for (const auto& mode : mcservice::SslModeItems()) ui->CBSslMode->addItem(Q(mode));
  if (!isNew) {
    ui->EDShiLiname->setText(Q(fHost.Name));
    ui->CBShiLiType->setCurrentIndex(mcservice::IndexOfCode(mcservice::InstanceTypeItems(), fHost.Databasetype));
    // Local and Wmode are used as list positions here, while Typed reads them back as codes, so in
    // these two lists code and position must agree. A value out of range leaves the connect mode
    // unchosen and the authentication on its first item.
    ui->CBConnectMode->setCurrentIndex(fHost.Local >= 0 && fHost.Local < ui->CBConnectMode->count() ? fHost.Local : -1);
    ui->CBAuthentication->setCurrentIndex(fHost.Wmode >= 0 && fHost.Wmode < ui->CBAuthentication->count() ? fHost.Wmode
                                                                                                          : 0);
    ui->EDHost->setText(Q(fHost.Host));
    ui->SpinEdit1->setValue(static_cast<int>(fHost.Port));
    ui->EdUser->setText(Q(fHost.User));
    ui->SPEDConnectTimeout->setValue(fHost.ConnectTimeout);
    ui->SPEDEXETimeout->setValue(fHost.ExecTimeout);
    // A stored mode that is not in the list leaves the first entry selected.
    if (const int at = ui->CBSslMode->findText(Q(fHost.Sslmode)); at >= 0) ui->CBSslMode->setCurrentIndex(at);
  }
  // false: filling the form must not pop up the rule's message.
  ApplyAuthRule(false);
  ApplyKind();
}

models::DHost TFmShiliForm::Typed() const {
  // Fields this editor does not show keep their stored values.
  models::DHost h = fHost;
  h.Id = isNew ? 0 : fHost.Id;
  h.Name = ui->EDShiLiname->text().toStdString();
  h.Databasetype = ChosenCode(ui->CBShiLiType);
  h.Local = ChosenCode(ui->CBConnectMode);
  h.Wmode = ChosenCode(ui->CBAuthentication);
  h.Host = ui->EDHost->text().toStdString();
  h.Port = ui->SpinEdit1->value();
  h.User = ui->EdUser->text().toStdString();
  h.Password = ui->Edpass->text().toStdString();
  h.ConnectTimeout = ui->SPEDConnectTimeout->value();
  h.ExecTimeout = ui->SPEDEXETimeout->value();
  // For a kind without SSL modes the stored value stays, rather than being replaced by the text of
  // the disabled box.
  if (mcservice::UsesSslMode(h.Databasetype)) h.Sslmode = ui->CBSslMode->currentText().toStdString();
  return h;
}

void TFmShiliForm::OnSPBTOKClick() {
  const models::DHost h = Typed();
  if (const std::string problem = mcservice::CheckHost(h); !problem.empty()) {
    Boxes().Warn(this, Q(problem));
    return;
  }
  // A refused save leaves the editor open with everything as typed.
  const auto saved = mcservice::SaveHost(h);
  Boxes().Tell(this, Q(saved.message), saved.saved);
  if (saved.saved) accept();
}

void TFmShiliForm::OnSPBTResetClick() {
  // Cancelled first, because a running test concerns values that Init is about to replace.
  tester_->Cancel();
  Init();
}

void TFmShiliForm::OnSPBTTestClick() {
  // Typed() is evaluated when the closure is made, so the test works on a snapshot that later
  // typing does not change.
  tester_->Start([h = Typed()](const utils::Context& ctx) {
    const auto outcome = mcservice::TestHost(ctx, h);
    return mcservice::PageSaid{outcome.ok(), mcservice::HostTestMessage(outcome)};
  });
}

void TFmShiliForm::OnCBAuthenticationChange() { ApplyAuthRule(true); }

void TFmShiliForm::OnCBShiLiTypeChange() {
  ApplyAuthRule(false);
  // A kind with a port of its own fills it in, unless one was typed.
  if (ui->SpinEdit1->value() == 0) ui->SpinEdit1->setValue(static_cast<int>(mcservice::DefaultPort(ChosenCode(ui->CBShiLiType))));
  ApplyKind();
}

void TFmShiliForm::ApplyKind() { ui->CBSslMode->setEnabled(mcservice::UsesSslMode(ChosenCode(ui->CBShiLiType))); }

// The rule can enable the two fields, disable them or keep them as they are; for kKeep the user
// field's current state is applied to both. tell is true only when the user changed the
// authentication.
void TFmShiliForm::ApplyAuthRule(bool tell) {
  const auto rule = mcservice::OnAuthenticationChosen(ChosenCode(ui->CBShiLiType), ChosenCode(ui->CBAuthentication));
  if (tell && !rule.message.empty()) Boxes().Show(this, Q(rule.message));
  // Only a SQL Server instance uses a Windows login; every other kind needs user and password.
  const bool enabled = ChosenCode(ui->CBShiLiType) != models::DbTypeMssql ? true
                       : rule.fields == mcservice::AuthRule::kKeep    ? ui->EdUser->isEnabled()
                                                                       : rule.fields == mcservice::AuthRule::kEnable;
  ui->EdUser->setEnabled(enabled);
  ui->Edpass->setEnabled(enabled);
}

// Blocks until the editor closes. OnSPBTOKClick accepts only after a successful save, so true
// means the host was stored.
bool NewHostForm(QWidget* owner, bool isNew, const models::DHost& host) {
  TFmShiliForm editor(isNew, host, owner);
  editor.Init();
  return editor.exec() == QDialog::Accepted;
}

}  // namespace forms
