#pragma once
// Bytes to lines, and UTF-8 that is always well formed.

#include <cstddef>
#include <functional>
#include <string>

#include <rapidjson/document.h>

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string Utf8Sanitize(const std::string& AText);
// The same for every string (and member name) inside a JSON value.
void Utf8SanitizeValue(rapidjson::Value& AValue, rapidjson::Document::AllocatorType& AAlloc);

// Cuts a byte stream into lines at line feeds. A line is decoded once it is
// complete, so a character split between two reads arrives whole; carriage
// returns at its end are removed.
class TPsLineSplitter {
public:
  using TSink = std::function<void(std::string)>;
  void Feed(const char* AData, std::size_t ASize, const TSink& ASink);
  // A last line without a line feed, delivered even when empty.
  void Finish(const TSink& ASink);
  std::size_t Buffered() const { return FBuffer.size(); }

private:
  void Emit(const char* ABegin, std::size_t ALen, const TSink& ASink);
  std::string FBuffer;
};
