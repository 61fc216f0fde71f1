#pragma once

// SIGINT and SIGTERM ask the host to stop; the main loop looks.
class HostSignals {
  public:
    static void install();
    static bool stopRequested();
};
