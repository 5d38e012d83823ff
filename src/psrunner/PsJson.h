#pragma once
// Reading JSON from outside (replies, web answers) into a RapidJSON document.
//
// RapidJSON's own reader recurses once per nesting level, refuses numbers
// beyond the double range and stops at a NUL byte. This one keeps an explicit
// stack with a depth limit, keeps every number as its text (a string value),
// and must use up the whole input.

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

// Deeper than any reply or answer we read; deep enough input is refused.
inline constexpr int kPsJsonMaxDepth = 64;

struct TPsJsonRead {
  bool Ok = false;
  std::string Error;  // why the text was refused (English, for logs and tests)
  // The text of the first top-level member named by AWatch, when it was read
  // whole as a number or a string before the input went wrong.
  bool Watched = false;
  std::string WatchedText;
};

// Parses AText[0..ALen) into ADoc. On failure ADoc is left null. Strict JSON:
// no comments, no trailing commas, no control characters inside strings, only
// white space around the value. A lone surrogate escape reads as U+FFFD.
TPsJsonRead PsParseJson(const char* AText, std::size_t ALen, rapidjson::Document& ADoc,
                        const char* AWatch = nullptr);
