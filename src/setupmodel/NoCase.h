#pragma once
// Exchange compares names, addresses and keys without regard to letter case.

#include <algorithm>
#include <cctype>
#include <string_view>

inline bool SameNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}
