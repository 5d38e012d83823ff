#pragma once
// Each host reply read in one place: from the session's callback arguments
// to a plain reply. The members are read as the bridge's getters read them
// (numbers as text, a missing member as empty); data that is not an object
// is the failure the command names.

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "HostReplies.h"

// Texts of the failures that a reply without its data becomes.
inline constexpr const char* kNoSetupText =
    "The configuration ended without returning the settings for the scanner.";
inline constexpr const char* kNoPlanText = "The preview returned no list of changes.";
inline constexpr const char* kNoCaCheckText = "the check returned no result";
inline constexpr const char* kNoSpfCheckText = "The check returned nothing.";

THostReply<TConnectReply> ReadConnectReply(bool AOk, const rapidjson::Value* AData,
                                           const std::string& AError);
THostReply<TMailboxesReply> ReadMailboxesReply(bool AOk, const rapidjson::Value* AData,
                                               const std::string& AError);
THostReply<TSetupResult> ReadSetupReply(bool AOk, const rapidjson::Value* AData,
                                        const std::string& AError);
THostReply<TPlanReply> ReadPlanReply(bool AOk, const rapidjson::Value* AData,
                                     const std::string& AError);
THostReply<TCaCheck> ReadCaCheckReply(bool AOk, const rapidjson::Value* AData,
                                      const std::string& AError);
THostReply<TCaApplyReply> ReadCaApplyReply(bool AOk, const rapidjson::Value* AData,
                                           const std::string& AError);
THostReply<TSpfCheck> ReadSpfCheckReply(bool AOk, const rapidjson::Value* AData,
                                        const std::string& AError);

// Each entry of an array member as its text; none when it is no array.
std::vector<std::string> JsonArrayTexts(const rapidjson::Value* AData, const char* AName);
