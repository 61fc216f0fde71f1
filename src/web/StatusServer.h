#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/TunnelStatus.h"
#include "web/LineRates.h"
#include "web/StatusHttp.h"
#include "web/StatusMeters.h"

class Config;
class Log;
class StatusBoard;
struct StatusHistory;
struct StatusView;

// The status on the web, for a gateway that runs without a screen: "/"
// (a live page), "/status.json", "/history.json" (the last hour),
// "/calls.json" (the recent calls) and "/metrics" (Prometheus), read from
// the status board the console reads, the history the Gateway keeps and
// the IPX network's report. Off unless the configuration has a
// Status element; it listens on loopback unless that names an IP. Its own
// threads answer; each answer copies the board in one short hold of its
// lock and formats and writes afterwards, so a slow client never holds
// the board, and the ConnectionGate bounds what clients can hold here.
class StatusServer {
  public:
    static constexpr const char* kDefaultAddress = "127.0.0.1";
    static constexpr int kDefaultPort = 8023;

    struct Settings {
        bool enabled = false;
        std::string address = kDefaultAddress;
        int port = kDefaultPort;  // 0: any free port
        // False when Port is not a decimal TCP port, kept in `portText`
        // for the log: the listener then stays off rather than taking
        // whatever port a misread number would give.
        bool portValid = true;
        std::string portText;
    };
    // <Status IP="..." Port="..."/>, a child of the document element. Port
    // is read strictly, unlike the other numeric settings, which keep the
    // lenient reading of the configuration's integers.
    static Settings settingsFrom(const Config& config);

    StatusServer(StatusBoard& board, Log& log);
    // The last hour and the recent calls (/history.json, /calls.json, the
    // counts by end); without them those answers are empty. Before start.
    void setHistory(const StatusHistory* kept) { history = kept; }
    // How the IPX network is asked for its side; before start. It is called
    // on the answering threads.
    void setTunnelSource(std::function<TunnelStatus()> source) { tunnelSource = std::move(source); }
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // As configured: nothing when off. A listener that can't be set up, or
    // a Port that is no TCP port, is logged and left out; the gateway runs
    // on without it.
    void start(const Config& config);
    // 0 once listening, -1 when the address can't be bound.
    int start(const Settings& settings, const StatusHttp::Limits& limits = {});
    // Cuts open connections and waits for the threads; harmless when the
    // server never started.
    void stop();

    bool isListening() const { return listener.joinable(); }
    int port() const { return boundPort; }

    // What the answers are made from, as of now.
    StatusView view();

  private:
    void route(httplib::Server& http);

    StatusBoard& board;
    Log& log;
    const StatusHistory* history = nullptr;
    std::function<TunnelStatus()> tunnelSource;
    time_t startedAt;
    std::mutex metersLock;
    std::unique_ptr<StatusMeters> meters;
    LineRates lineRates;
    std::unique_ptr<StatusHttp> http;
    std::thread listener;
    std::atomic<bool> listenerDone{false};
    int boundPort = 0;
};
