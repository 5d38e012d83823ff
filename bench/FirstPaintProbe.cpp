// Loaded into a Qt program with LD_PRELOAD by FirstPaintBench: when the
// program's first window has painted and flushed, writes the peak resident
// memory so far (VmHWM, kB) to the descriptor in FIRST_PAINT_FD and ends the
// process. The program itself is not changed, so the same measure applies to
// Tavolen and to the minimal window it is compared with.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

long PeakKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kb;
}

class TProbe : public QObject {
public:
  explicit TProbe(int AFd) : FFd(AFd) {}

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (!FSeen && AEvent->type() == QEvent::Paint && AWatched->isWidgetType() &&
        static_cast<QWidget*>(AWatched)->isWindow()) {
      FSeen = true;
      // The whole window is painted and flushed once this paint returns.
      QTimer::singleShot(0, [this] { Report(); });
    }
    return false;
  }

private:
  void Report() {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%ld\n", PeakKb());
    if (n > 0 && ::write(FFd, text, size_t(n)) != n) _exit(3);
    _exit(0);
  }
  int FFd;
  bool FSeen = false;
};

void Install() {
  const char* fd = std::getenv("FIRST_PAINT_FD");
  if (!fd || !*fd) return;
  QCoreApplication::instance()->installEventFilter(new TProbe(std::atoi(fd)));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
