#pragma once
// A private temporary folder that a test owns and removes.
#include <cstdlib>
#include <filesystem>
#include <string>

class TTestTemp {
public:
  TTestTemp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavolen-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    FPath = made ? made : "";
  }
  ~TTestTemp() {
    std::error_code ec;
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};
