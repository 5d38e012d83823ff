#pragma once
// Small helpers the test areas share: whole files as text, a JSON value as
// compact text.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

inline std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AData;
  if (!out) throw std::runtime_error("cannot write " + APath);
}

// "<none>" for nothing, so a test can tell it from JSON null.
inline std::string ToJson(const rapidjson::Value* AValue) {
  if (!AValue) return "<none>";
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  AValue->Accept(w);
  return b.GetString();
}
