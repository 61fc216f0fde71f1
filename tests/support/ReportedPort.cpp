/*
 * Finds a hub's port by rereading the process's standard output until the announcing line is
 * complete, then parsing the number after its last colon.
 */
#include "support/ReportedPort.h"

#include <cstdlib>
#include <string>

#include "support/Eventually.h"
#include "support/Process.h"

uint16_t reportedHubPort(Process& process, std::chrono::milliseconds timeout) {
    const std::string line = "IPX: Tunnel hub on UDP ";
    long port = 0;
    // The whole line: the output file may be read while it is half written.
    eventually(
        [&] {
            std::string out = process.stdoutText();
            size_t at = out.find(line);
            size_t end = at == std::string::npos ? at : out.find('\n', at);
            size_t colon = at == std::string::npos ? at : out.rfind(':', end);
            if (end == std::string::npos || colon == std::string::npos || colon < at) {
                return !process.running();
            }
            port = std::strtol(out.substr(colon + 1, end - colon - 1).c_str(), nullptr, 10);
            return true;
        },
        timeout);
    return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}
