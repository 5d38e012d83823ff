#include "ReportFile.h"

#include <QDir>
#include <QMimeData>
#include <QSaveFile>

#include <cstdint>
#include <stdexcept>

#include "PrivateFile.h"
#include "PsPlatform.h"

void WriteReportFile(const QString& AFileName, const std::function<bool(QIODevice& AFile)>& AWrite) {
  // Always through a temporary file beside the target: writing straight into
  // the target (Qt's fallback where no temporary file can be made) would
  // leave it emptied or half-written when the write fails.
  QSaveFile file(AFileName);
  QString why;
  if (!file.open(QIODevice::WriteOnly)) {
    why = file.errorString();
  } else if (const int fd = file.handle(); fd < 0) {
    why = QStringLiteral("the file has no handle to protect");
  } else if (const int code = privfile::MakeOwnerOnly(fd); code != 0) {
    // Before anything is written: a report that others could read is none.
    why = QStringLiteral("it could not be made readable by you alone (%1)")
              .arg(QString::fromStdString(psplat::SysErrorMessage(code)));
  } else if (!AWrite(file)) {
    why = file.error() != QFileDevice::NoError ? file.errorString()
                                               : QStringLiteral("the report could not be written whole");
  } else if (!file.commit()) {
    why = file.errorString();
  }
  if (why.isEmpty()) return;
  file.cancelWriting();
  throw std::runtime_error(QStringLiteral("The file \"%1\" could not be saved: %2")
                               .arg(QDir::toNativeSeparators(AFileName), why)
                               .toStdString());
}

void WriteReportFile(const QString& AFileName, const std::string& ABytes) {
  WriteReportFile(AFileName, [&ABytes](QIODevice& AFile) {
    return AFile.write(ABytes.data(), qint64(ABytes.size())) == qint64(ABytes.size());
  });
}

QMimeData* ReportClipboardData(const QString& AText, bool AWindowsPrivacy) {
  auto* data = new QMimeData;
  data->setText(AText);
  if (!AWindowsPrivacy) return data;
  // The registered formats Windows reads to keep an item out of its
  // clipboard history and the cloud clipboard; Qt registers a format under
  // the name in its value and passes the bytes through unchanged.
  const auto windowsFormat = [](const char* AName) {
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QLatin1String(AName));
  };
  const std::uint32_t no = 0;  // a serialized DWORD, little-endian
  const QByteArray dwordZero(reinterpret_cast<const char*>(&no), sizeof no);
  data->setData(windowsFormat("ExcludeClipboardContentFromMonitorProcessing"), dwordZero);
  data->setData(windowsFormat("CanIncludeInClipboardHistory"), dwordZero);
  data->setData(windowsFormat("CanUploadToCloudClipboard"), dwordZero);
  return data;
}
