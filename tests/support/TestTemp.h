#pragma once
// A private temporary folder that a test owns and removes.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

class TTestTemp {
public:
  TTestTemp() {
#ifdef _WIN32
    // No mkdtemp: a random name, made only if it did not exist yet.
    std::random_device rd;
    for (int i = 0; i < 100 && FPath.empty(); ++i) {
      const auto p = std::filesystem::temp_directory_path() /
                     ("tavolen-test-" + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) FPath = p.string();
    }
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavolen-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    FPath = made ? made : "";
#endif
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
