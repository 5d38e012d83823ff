#include "ReportFile.h"

#include <QDir>
#include <QSaveFile>

#include <stdexcept>

#include "PrivateFile.h"

namespace {

// Called on the open file before anything is written to it.
bool MakeOwnerOnly(QSaveFile& AFile) {
  const int fd = AFile.handle();
  return fd >= 0 && privfile::MakeOwnerOnly(fd) == 0;
}

}  // namespace

void WriteReportFile(const QString& AFileName, const std::function<bool(QIODevice& AFile)>& AWrite) {
  QSaveFile file(AFileName);
  file.setDirectWriteFallback(true);
  const bool ok = file.open(QIODevice::WriteOnly) && MakeOwnerOnly(file) && AWrite(file) && file.commit();
  if (!ok) {
    const QString why = file.errorString();
    file.cancelWriting();
    throw std::runtime_error(QStringLiteral("The file \"%1\" could not be saved: %2")
                                 .arg(QDir::toNativeSeparators(AFileName), why)
                                 .toStdString());
  }
}

void WriteReportFile(const QString& AFileName, const std::string& ABytes) {
  WriteReportFile(AFileName, [&ABytes](QIODevice& AFile) {
    return AFile.write(ABytes.data(), qint64(ABytes.size())) == qint64(ABytes.size());
  });
}
