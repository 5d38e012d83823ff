#include "uPsScript.h"

std::string BuildScriptText() {
  std::string text;
  for (std::size_t i = 0; i < ScriptLineCount; ++i) {
    text += ScriptLines[i];
    text += "\r\n";
  }
  return text;
}
