/*
 * Puts each IDialogs call on screen as a real modal Qt dialog. Each method builds the dialog on
 * the stack, runs it with exec() and turns the result into a bool or a file name. The message
 * boxes take the application name as their title.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

bool TQtDialogs::Ask(QWidget* AParent, const QString& AText, TAskKind AKind, bool ADefaultYes) {
  // Only Warning gets the warning icon; Confirmation gets the question icon.
  QMessageBox box(AKind == TAskKind::Warning ? QMessageBox::Warning : QMessageBox::Question,
                  QApplication::applicationName(), AText, QMessageBox::Yes | QMessageBox::No,
                  AParent);
  box.setDefaultButton(ADefaultYes ? QMessageBox::Yes : QMessageBox::No);
  // Any result other than Yes, such as a box closed with Escape, gives false.
  return box.exec() == QMessageBox::Yes;
}

void TQtDialogs::Message(QWidget* AParent, const QString& AText) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), AText, QMessageBox::Ok,
                  AParent);
  box.exec();
}

void TQtDialogs::Error(QWidget* AParent, const QString& AText) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), AText, QMessageBox::Ok,
                  AParent);
  box.exec();
}

QString TQtDialogs::SaveFileName(QWidget* AParent, const TSaveRequest& ARequest) {
  QFileDialog dlg(AParent, ARequest.Title);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  // One string holds several filters joined by ";;", so "Rich text (*.rtf);;Text (*.txt)" becomes
  // two entries.
  dlg.setNameFilters(ARequest.Filter.split(QStringLiteral(";;")));
  dlg.setDefaultSuffix(ARequest.DefaultSuffix);
  dlg.selectFile(ARequest.ProposedName);
  // The Qt option is the negation, so ConfirmOverwrite true clears DontConfirmOverwrite and Qt
  // asks before replacing a file.
  dlg.setOption(QFileDialog::DontConfirmOverwrite, !ARequest.ConfirmOverwrite);
  // Cancelling gives an empty string, which callers take as cancelled.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
  return dlg.selectedFiles().first();
}

bool TQtDialogs::PrintSetup(QWidget* AParent, QPrinter& APrinter) {
  QPrintDialog dlg(&APrinter, AParent);
  dlg.setWindowTitle(QStringLiteral("Print the setup summary"));
  return dlg.exec() == QDialog::Accepted;
}
