#pragma once
// Answers the form's questions from a script and records what was asked, so
// no test ever waits on a dialog.
#include <QPrinter>
#include <QStringList>
#include <deque>
#include <functional>

#include "Dialogs.h"

class TScriptedDialogs : public IDialogs {
public:
  struct TAsked {
    QString Kind;  // "ask", "message", "error", "save"
    QString Text;
    TAskKind AskKind = TAskKind::Confirmation;
    bool DefaultYes = false;
    TSaveRequest Save;
  };

  std::deque<bool> Answers;      // for Ask; No when empty
  std::deque<QString> SaveNames; // for SaveFileName; cancelled when empty
  // For PrintSetup: the printer writes a PDF to the next name; cancelled when empty.
  std::deque<QString> PrintFiles;
  std::vector<TAsked> Asked;
  // Runs once, while the next question is "open", before it is answered:
  // what the event loop would do behind a real modal dialog.
  std::function<void()> WhileAsking;

  bool Ask(QWidget*, const QString& AText, TAskKind AKind, bool ADefaultYes) override {
    Asked.push_back({QStringLiteral("ask"), AText, AKind, ADefaultYes, {}});
    if (WhileAsking) {
      auto during = std::move(WhileAsking);
      WhileAsking = nullptr;
      during();
    }
    if (Answers.empty()) return false;
    bool a = Answers.front();
    Answers.pop_front();
    return a;
  }
  void Message(QWidget*, const QString& AText) override {
    Asked.push_back({QStringLiteral("message"), AText, TAskKind::Confirmation, false, {}});
  }
  void Error(QWidget*, const QString& AText) override {
    Asked.push_back({QStringLiteral("error"), AText, TAskKind::Confirmation, false, {}});
  }
  QString SaveFileName(QWidget*, const TSaveRequest& ARequest) override {
    Asked.push_back({QStringLiteral("save"), ARequest.ProposedName, TAskKind::Confirmation, false, ARequest});
    if (SaveNames.empty()) return QString();
    QString n = SaveNames.front();
    SaveNames.pop_front();
    return n;
  }
  bool PrintSetup(QWidget*, QPrinter& APrinter) override {
    Asked.push_back({QStringLiteral("print"), QString(), TAskKind::Confirmation, false, {}});
    if (PrintFiles.empty()) return false;
    APrinter.setOutputFormat(QPrinter::PdfFormat);
    APrinter.setOutputFileName(PrintFiles.front());
    PrintFiles.pop_front();
    return true;
  }
  QStringList Texts() const {
    QStringList l;
    for (const auto& a : Asked) l << a.Text;
    return l;
  }
};
