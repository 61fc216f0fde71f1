#include "web/StatusServer.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "config/Config.h"
#include "config/ConfigNode.h"
#include "console/ProcessClock.h"
#include "console/StatusBoard.h"
#include "console/StatusHistory.h"
#include "core/Log.h"
#include "core/Version.h"
#include "web/HistoryJson.h"
#include "web/PortText.h"
#include "web/StatusJson.h"
#include "web/StatusMetrics.h"
#include "web/StatusPage.h"
#include "web/StatusView.h"

namespace {

constexpr int kError = 2;
constexpr int kInfo = 4;

// Nothing here is ever to be cached, framed or run from elsewhere.
void commonHeaders(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

StatusServer::Settings StatusServer::settingsFrom(const Config& config) {
    Settings settings;
    const ConfigNode* root = config.getRoot();
    settings.enabled = root != nullptr && root->findChild("Status") != nullptr;
    settings.address = config.getString("Status", "IP", kDefaultAddress);
    const char* port = config.getString("Status", "Port", nullptr);
    if (port != nullptr) {
        settings.portText = port;
        settings.port = portFromText(settings.portText);
        settings.portValid = settings.port >= 0;
    }
    return settings;
}

StatusServer::StatusServer(StatusBoard& statusBoard, Log& vantLog)
    : board(statusBoard), log(vantLog), startedAt(std::time(nullptr)) {}

StatusServer::~StatusServer() {
    stop();
}

void StatusServer::start(const Config& config) {
    Settings settings = settingsFrom(config);
    if (!settings.enabled) {
        return;
    }
    if (!settings.portValid) {
        log.write(kError, "Status: Port \"%s\" is not a TCP port (0 to 65535); running without it",
                  settings.portText.c_str());
        return;
    }
    if (start(settings) != 0) {
        log.write(kError, "Status: unable to listen on %s port %d; running without it",
                  settings.address.c_str(), settings.port);
        return;
    }
    // An IPv6 address goes in brackets in a URL, so that the port reads as one.
    bool v6 = settings.address.find(':') != std::string::npos;
    log.write(kInfo, v6 ? "Status: http://[%s]:%d/" : "Status: http://%s:%d/",
              settings.address.c_str(), boundPort);
}

int StatusServer::start(const Settings& settings, const StatusHttp::Limits& limits) {
    if (isListening()) {
        return 0;
    }
    // The first figures span the time since the process started, as the
    // console's first redraw does.
    MeterSample atStart;
    atStart.times.wall = process_clock::startWall();
    meters = std::make_unique<StatusMeters>(atStart);
    if (settings.port < 0 || settings.port > 65535) {
        return -1;
    }
    http = std::make_unique<StatusHttp>(limits);
    route(*http);
    boundPort = settings.port;
    bool bound = settings.port == 0 ? (boundPort = http->bind_to_any_port(settings.address)) > 0
                                    : http->bind_to_port(settings.address, settings.port);
    if (!bound) {
        http.reset();
        boundPort = 0;
        return -1;
    }
    listenerDone = false;
    listener = std::thread([this] {
        http->listen_after_bind();
        listenerDone = true;
    });
    return 0;
}

void StatusServer::stop() {
    if (!listener.joinable()) {
        return;
    }
    http->cutConnections();
    // The library's stop does nothing until its accept loop has begun.
    while (!listenerDone) {
        http->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    listener.join();
    http.reset();
}

StatusView StatusServer::view() {
    StatusView v;
    v.version = kVantVersion;
    v.startedAt = startedAt;
    v.board = board.snapshot();
    v.now = std::time(nullptr);
    if (history) {
        v.callsByEnd = history->calls.countsByEnd();
        v.hostChanges = history->host.newestFirst();
        v.hostUp = history->host.current();
    }
    if (tunnelSource) {
        v.tunnel = tunnelSource();
    }
    MeterSample sample{process_clock::now(), v.board.bytesInTotal, v.board.bytesOutTotal};
    std::lock_guard<std::mutex> hold(metersLock);
    v.figures = meters->update(sample);
    v.lineRates = lineRates.update(v.board.lines, sample.times.wall);
    return v;
}

void StatusServer::route(httplib::Server& server) {
    // Nothing here is writable: every method but GET (and HEAD, which the
    // library answers from the GET handlers without a body) is refused.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        commonHeaders(res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_payload_max_length(1024);
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        commonHeaders(res);
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; "
                       "script-src 'unsafe-inline'; connect-src 'self'");
        res.set_content(kStatusPage, "text/html; charset=utf-8");
    });
    server.Get("/status.json", [this](const httplib::Request&, httplib::Response& res) {
        commonHeaders(res);
        res.set_content(statusJson(view()), "application/json");
    });
    server.Get("/history.json", [this](const httplib::Request& req, httplib::Response& res) {
        commonHeaders(res);
        // ?since=T: only the samples after T (seconds since the epoch), so
        // that a page polling it takes the new ones and not the hour.
        int64_t since = INT64_MIN;
        if (req.has_param("since")) {
            since = std::strtoll(req.get_param_value("since").c_str(), nullptr, 10);
        }
        std::vector<HistorySample> samples;
        if (history) {
            samples = history->samples.copy(since);
        }
        res.set_content(historyJson(samples, std::time(nullptr)), "application/json");
    });
    server.Get("/calls.json", [this](const httplib::Request&, httplib::Response& res) {
        commonHeaders(res);
        std::vector<CallSummary> calls;
        std::array<uint64_t, kCallEnds.size()> byEnd{};
        if (history) {
            calls = history->calls.newestFirst();
            byEnd = history->calls.countsByEnd();
        }
        res.set_content(callsJson(calls, byEnd), "application/json");
    });
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        commonHeaders(res);
        res.set_content(statusMetrics(view()), "text/plain; version=0.0.4; charset=utf-8");
    });
}
