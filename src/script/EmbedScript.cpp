// Build tool: turns the host script into uPsScript.cpp, one string constant
// per line. Refuses any byte outside 7-bit ASCII, and control characters
// other than tab, so the embedded text is exactly what the file shows.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: EmbedScript <script.ps1> <out.cpp>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot read\n";
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  std::vector<std::string> lines;
  std::string cur;
  int lineNo = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
      ++lineNo;
      continue;
    }
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
      std::cerr << argv[1] << ":" << lineNo << ": error: character 0x" << std::hex
                << static_cast<int>(c) << " is outside 7-bit printable ASCII\n";
      return 1;
    }
    cur += static_cast<char>(c);
  }
  if (!cur.empty()) lines.push_back(cur);

  std::ostringstream out;
  out << "// Generated from the host script by EmbedScript. Do not edit.\n"
      << "#include \"uPsScript.h\"\n\n"
      << "const char* const ScriptLines[] = {\n";
  for (const auto& l : lines) {
    out << "  \"";
    for (char ch : l) {
      if (ch == '\\' || ch == '"') out << '\\' << ch;
      else if (ch == '\t') out << "\\t";
      else if (ch == '\r') out << "\\r";
      else if (ch == '?') out << "\\?";  // no trigraphs
      else out << ch;
    }
    out << "\",\n";
  }
  out << "};\n\nconst std::size_t ScriptLineCount = " << lines.size() << ";\n";

  // Write only when changed, so an unchanged script rebuilds nothing.
  std::ifstream old(argv[2], std::ios::binary);
  std::stringstream oldText;
  if (old) oldText << old.rdbuf();
  if (!old || oldText.str() != out.str()) {
    std::ofstream o(argv[2], std::ios::binary);
    o << out.str();
    if (!o) {
      std::cerr << argv[2] << ": cannot write\n";
      return 1;
    }
  }
  return 0;
}
