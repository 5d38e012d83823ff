// Built with tavolen.exe's manifest and version resource (packaging/windows):
// prints the ANSI code page the system gave it, which the manifest sets to
// UTF-8.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("acp=%u\n", ::GetACP());
  return 0;
}
