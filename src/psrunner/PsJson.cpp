#include "PsJson.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

class TJsonReader {
public:
  TJsonReader(const char* AText, std::size_t ALen, const char* AWatch)
      : FText(AText), FLen(ALen), FWatch(AWatch) {}

  // The generator for Document::Populate: sends the SAX events of the whole
  // value, or returns false at the first fault.
  bool operator()(rapidjson::Document& AOut) {
    struct TFrame {
      bool Object;
      rapidjson::SizeType Count;
    };
    std::vector<TFrame> stack;

    SkipSpace();
    for (;;) {
      // A value starts here.
      SkipSpace();
      if (FPos >= FLen) return Fail("the text ends where a value should start");
      const char c = FText[FPos];
      if (c == '{' || c == '[') {
        if (static_cast<int>(stack.size()) >= kPsJsonMaxDepth)
          return Fail("the value is nested too deeply");
        ++FPos;
        const bool object = c == '{';
        stack.push_back(TFrame{object, 0});
        object ? AOut.StartObject() : AOut.StartArray();
        SkipSpace();
        if (FPos < FLen && FText[FPos] == (object ? '}' : ']')) {
          ++FPos;
          stack.pop_back();
          object ? AOut.EndObject(0) : AOut.EndArray(0);
        } else if (object) {
          if (!ReadKey(AOut, stack.size())) return false;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        if (!ReadString()) return false;
        NoteWatched(stack.size(), true);
        AOut.String(FString.data(), static_cast<rapidjson::SizeType>(FString.size()), true);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const std::size_t start = FPos;
        if (!ReadNumber()) return false;
        FString.assign(FText + start, FPos - start);
        NoteWatched(stack.size(), true);
        // Kept as its text: no number is out of range.
        AOut.String(FString.data(), static_cast<rapidjson::SizeType>(FString.size()), true);
      } else if (Literal("true")) {
        NoteWatched(stack.size(), false);
        AOut.Bool(true);
      } else if (Literal("false")) {
        NoteWatched(stack.size(), false);
        AOut.Bool(false);
      } else if (Literal("null")) {
        NoteWatched(stack.size(), false);
        AOut.Null();
      } else {
        return Fail("unexpected character where a value should start");
      }

      // After a value: close containers, or go on to the next member.
      for (;;) {
        if (stack.empty()) {
          SkipSpace();
          if (FPos != FLen) return Fail("more text after the value");
          return true;
        }
        TFrame& top = stack.back();
        ++top.Count;
        SkipSpace();
        if (FPos >= FLen) return Fail("the text ends inside a value");
        const char d = FText[FPos];
        if (d == ',') {
          ++FPos;
          if (top.Object) {
            SkipSpace();
            if (!ReadKey(AOut, stack.size())) return false;
          }
          break;  // next value
        }
        if (d == (top.Object ? '}' : ']')) {
          ++FPos;
          const rapidjson::SizeType count = top.Count;
          const bool object = top.Object;
          stack.pop_back();
          object ? AOut.EndObject(count) : AOut.EndArray(count);
          continue;  // the container was a value of its parent
        }
        return Fail(top.Object ? "expected , or } in an object" : "expected , or ] in an array");
      }
    }
  }

  TPsJsonRead Result;

private:
  bool Fail(const char* AWhy) {
    Result.Error = std::string(AWhy) + " (at " + std::to_string(FPos) + ")";
    return false;
  }

  void SkipSpace() {
    while (FPos < FLen) {
      const char c = FText[FPos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++FPos;
    }
  }

  bool Literal(const char* AWord) {
    const std::size_t n = std::strlen(AWord);
    if (FLen - FPos < n || std::memcmp(FText + FPos, AWord, n) != 0) return false;
    FPos += n;
    return true;
  }

  // A member name and its colon; remembers whether it is the watched one.
  bool ReadKey(rapidjson::Document& AOut, std::size_t ADepth) {
    if (FPos >= FLen || FText[FPos] != '"') return Fail("expected a member name");
    if (!ReadString()) return false;
    FWatchNext = ADepth == 1 && FWatch && !Result.Watched &&
                 FString.size() == std::strlen(FWatch) &&
                 std::memcmp(FString.data(), FWatch, FString.size()) == 0;
    AOut.Key(FString.data(), static_cast<rapidjson::SizeType>(FString.size()), true);
    SkipSpace();
    if (FPos >= FLen || FText[FPos] != ':') return Fail("expected : after a member name");
    ++FPos;
    return true;
  }

  // Called for every scalar; only the one right after the watched key counts.
  void NoteWatched(std::size_t ADepth, bool AKeep) {
    if (FWatchNext && ADepth == 1 && AKeep) {
      Result.Watched = true;
      Result.WatchedText = FString;
    }
    FWatchNext = false;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool ReadHex4(unsigned& AOut) {
    if (FLen - FPos < 4) return Fail("a \\u escape is cut short");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = Hex(FText[FPos + i]);
      if (h < 0) return Fail("a \\u escape needs four hexadecimal digits");
      v = v * 16 + static_cast<unsigned>(h);
    }
    FPos += 4;
    AOut = v;
    return true;
  }

  void PutUtf8(unsigned ACode) {
    if (ACode < 0x80) {
      FString += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
      FString += static_cast<char>(0xC0 | (ACode >> 6));
      FString += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
      FString += static_cast<char>(0xE0 | (ACode >> 12));
      FString += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
      FString += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
      FString += static_cast<char>(0xF0 | (ACode >> 18));
      FString += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
      FString += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
      FString += static_cast<char>(0x80 | (ACode & 0x3F));
    }
  }

  // The string at FPos (on its opening quote) into FString, unescaped.
  bool ReadString() {
    FString.clear();
    ++FPos;
    for (;;) {
      // Plain bytes in one go.
      std::size_t run = FPos;
      while (run < FLen) {
        const unsigned char c = static_cast<unsigned char>(FText[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run;
      }
      FString.append(FText + FPos, run - FPos);
      FPos = run;
      if (FPos >= FLen) return Fail("a string has no closing quotation mark");
      const unsigned char c = static_cast<unsigned char>(FText[FPos]);
      if (c == '"') {
        ++FPos;
        if (FString.size() > std::numeric_limits<rapidjson::SizeType>::max())
          return Fail("a string is too long");
        return true;
      }
      if (c < 0x20) return Fail("a control character inside a string");
      // A backslash.
      if (FPos + 1 >= FLen) return Fail("a string ends in a backslash");
      const char e = FText[FPos + 1];
      FPos += 2;
      switch (e) {
        case '"': FString += '"'; break;
        case '\\': FString += '\\'; break;
        case '/': FString += '/'; break;
        case 'b': FString += '\b'; break;
        case 'f': FString += '\f'; break;
        case 'n': FString += '\n'; break;
        case 'r': FString += '\r'; break;
        case 't': FString += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!ReadHex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate counts only with a low one right after it.
            unsigned low = 0;
            if (FLen - FPos >= 6 && FText[FPos] == '\\' && FText[FPos + 1] == 'u') {
              const std::size_t save = FPos;
              FPos += 2;
              if (!ReadHex4(low)) return false;
              if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
              } else {
                FPos = save;  // read that escape on its own
                code = 0xFFFD;
              }
            } else {
              code = 0xFFFD;
            }
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            code = 0xFFFD;
          }
          PutUtf8(code);
          break;
        }
        default:
          FPos -= 1;
          return Fail("an unknown escape in a string");
      }
    }
  }

  // number = [ "-" ] int [ frac ] [ exp ]; only its form is checked.
  bool ReadNumber() {
    auto digit = [&] { return FPos < FLen && FText[FPos] >= '0' && FText[FPos] <= '9'; };
    if (FText[FPos] == '-') ++FPos;
    if (!digit()) return Fail("a number needs a digit");
    if (FText[FPos] == '0') {
      ++FPos;
    } else {
      while (digit()) ++FPos;
    }
    if (FPos < FLen && FText[FPos] == '.') {
      ++FPos;
      if (!digit()) return Fail("a number needs a digit after its point");
      while (digit()) ++FPos;
    }
    if (FPos < FLen && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      ++FPos;
      if (FPos < FLen && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
      if (!digit()) return Fail("a number needs a digit in its exponent");
      while (digit()) ++FPos;
    }
    return true;
  }

  const char* FText;
  std::size_t FLen;
  const char* FWatch;
  std::size_t FPos = 0;
  std::string FString;
  bool FWatchNext = false;
};

}  // namespace

TPsJsonRead PsParseJson(const char* AText, std::size_t ALen, rapidjson::Document& ADoc,
                        const char* AWatch) {
  TJsonReader reader(AText ? AText : "", AText ? ALen : 0, AWatch);
  ADoc.SetNull();
  ADoc.Populate(reader);
  reader.Result.Ok = reader.Result.Error.empty();
  if (!reader.Result.Ok) ADoc.SetNull();
  return reader.Result;
}
