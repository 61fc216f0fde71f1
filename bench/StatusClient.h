#pragma once

#include <cstdint>
#include <string>

// A client of the gateway's web status, as a page polling it is: GETs over
// one kept connection, opened again whenever the server has closed it.
// A failed or non-200 answer throws BenchFailure.
class StatusClient {
  public:
    explicit StatusClient(uint16_t port) : port(port) {}
    ~StatusClient();
    StatusClient(const StatusClient&) = delete;
    StatusClient& operator=(const StatusClient&) = delete;

    // The body; *us gets the time from the request to its last byte.
    std::string get(const std::string& path, double* us = nullptr);

  private:
    bool tryGet(const std::string& path, std::string& body);
    void connectNow();
    void closeNow();
    bool readMore();

    uint16_t port;
    int fd = -1;
    std::string pending;
};
