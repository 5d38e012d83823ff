#include "UnhandledError.h"

#include <QDebug>

namespace {
std::function<void(const std::string&)>& Handler() {
  static std::function<void(const std::string&)> h;
  return h;
}
}  // namespace

void SetUnhandledErrorHandler(std::function<void(const std::string&)> AHandler) {
  Handler() = std::move(AHandler);
}

void ShowUnhandledError(const std::string& AMessage) {
  if (Handler()) Handler()(AMessage);
  else qWarning("Unhandled error: %s", AMessage.c_str());
}
