#pragma once
// The program's last word on an error that escaped an event handler: shown
// to the user in a message box by whoever installed the handler.
#include <functional>
#include <string>

void SetUnhandledErrorHandler(std::function<void(const std::string&)> AHandler);
void ShowUnhandledError(const std::string& AMessage);
