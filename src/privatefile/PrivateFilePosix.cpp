// Owner-only files on POSIX: the mode bits.
#include "PrivateFile.h"

#include <cerrno>

#include <sys/stat.h>

namespace privfile {

int MakeOwnerOnly(int AFd) {
  return ::fchmod(AFd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
}

}  // namespace privfile
