#pragma once

// SIGINT and SIGTERM ask the host to stop; the main loop looks.
class HostSignals {
  public:
    static void install();
    static bool stopRequested();
    // Readable once a stop was asked for, for the serve loop's wait.
    static int stopHandle();
};
