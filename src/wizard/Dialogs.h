#pragma once
// Every modal question, message and the save dialog go through here, so the
// program shows real dialogs and tests answer them from a script.

#include <QString>
#include <QWidget>

class QPrinter;

enum class TAskKind { Confirmation, Warning };

struct TSaveRequest {
  QString Title;
  QString Filter;            // "Rich text (*.rtf);;Text (*.txt)" style
  QString DefaultSuffix;     // without the dot
  QString ProposedName;
  bool ConfirmOverwrite = true;
};

class IDialogs {
public:
  virtual ~IDialogs() = default;
  // Yes/No; anything but Yes counts as No.
  virtual bool Ask(QWidget* AParent, const QString& AText, TAskKind AKind, bool ADefaultYes) = 0;
  // A plain message with one OK button.
  virtual void Message(QWidget* AParent, const QString& AText) = 0;
  // An error message with one OK button.
  virtual void Error(QWidget* AParent, const QString& AText) = 0;
  // The chosen file name, or empty when cancelled.
  virtual QString SaveFileName(QWidget* AParent, const TSaveRequest& ARequest) = 0;
  // The print dialog on APrinter; false when cancelled.
  virtual bool PrintSetup(QWidget* AParent, QPrinter& APrinter) = 0;
};

class TQtDialogs : public IDialogs {
public:
  bool Ask(QWidget* AParent, const QString& AText, TAskKind AKind, bool ADefaultYes) override;
  void Message(QWidget* AParent, const QString& AText) override;
  void Error(QWidget* AParent, const QString& AText) override;
  QString SaveFileName(QWidget* AParent, const TSaveRequest& ARequest) override;
  bool PrintSetup(QWidget* AParent, QPrinter& APrinter) override;
};
