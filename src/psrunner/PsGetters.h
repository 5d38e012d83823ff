#pragma once
// Reading replies and building requests, over RapidJSON values. No session:
// the host client and the tests use these on their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

using TPsArgs = std::unique_ptr<rapidjson::Document>;

// Getters that never fail: a missing member, null or a value of another type
// gives the default.
std::string JsonText(const rapidjson::Value* AValue, const char* AName, const std::string& ADefault);
int32_t JsonInt(const rapidjson::Value* AValue, const char* AName, int32_t ADefault);
bool JsonFlag(const rapidjson::Value* AValue, const char* AName, bool ADefault);
std::string FieldText(const rapidjson::Value* AValue, const char* AName);
bool FieldFlag(const rapidjson::Value* AValue, const char* AName);
const rapidjson::Value* FieldArray(const rapidjson::Value* AValue, const char* AName);
// The first member of that exact name, or nullptr.
const rapidjson::Value* JsonMember(const rapidjson::Value* AValue, const char* AName);

// Building request arguments.
TPsArgs PsArgs();
void PsAddText(rapidjson::Document& AArgs, const char* AName, const std::string& AText);
void PsAddFlag(rapidjson::Document& AArgs, const char* AName, bool AFlag);
void PsAddTextArray(rapidjson::Document& AArgs, const char* AName,
                    const std::vector<std::string>& ATexts);

// Optional sign and decimal digits, within the 32-bit signed range.
bool ParseWholeInt32(const char* AText, std::size_t ALen, int32_t& AOut);
