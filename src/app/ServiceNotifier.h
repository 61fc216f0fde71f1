#pragma once

// Tells the service manager how the run stands, where one asked to be told
// (systemd's Type=notify sets NOTIFY_SOCKET): ready once callers can be
// taken, stopping once the shut-down begins. Without one, nothing happens.
class ServiceNotifier {
  public:
    static void ready();
    static void stopping();
};
