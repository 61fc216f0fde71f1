#pragma once

#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"
#include "support/VethLan.h"

// Raw frames onto the LAN from station 1, as a faulty card or a hostile
// station would send them (and the capture's markers).
class FrameSender {
  public:
    explicit FrameSender(const VethLan& lan) {
        lan.within(1, [&] {
            fd = ::socket(AF_PACKET, SOCK_RAW, 0);
            index = static_cast<int>(::if_nametoindex(lan.interface(1).c_str()));
        });
    }
    ~FrameSender() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    bool send(const std::vector<uint8_t>& frame) {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = index;
        to.sll_halen = 6;
        return ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(frame.size());
    }

  private:
    int fd = -1;
    int index = 0;
};

// One frame as tshark decoded it on station 0's interface.
struct CapturedFrame {
    std::string source, destination, type, length, dsap, ssap, oui, snapType, ipxLength, expert,
        protocols;

    bool decodedAsIpx() const { return protocols.find(":ipx") != std::string::npos; }
    bool malformed() const {
        return protocols.find("malformed") != std::string::npos || !expert.empty();
    }
    // The framing tshark saw: "EthernetII", "802.3", "802.2", "SNAP" or "".
    std::string framing() const {
        if (type == "0x8137" && protocols.rfind("eth:ethertype:ipx", 0) == 0) {
            return "EthernetII";
        }
        if (!length.empty() && protocols.rfind("eth:ipx", 0) == 0) {
            return "802.3";
        }
        if (dsap == "0xe0" && ssap == "0xe0" && protocols.rfind("eth:llc:ipx", 0) == 0) {
            return "802.2";
        }
        if (dsap == "0xaa" && ssap == "0xaa" && oui == "0" && snapType == "0x8137") {
            return "SNAP";
        }
        return "";
    }
};

// vant and the host emulator on the two stations of a private veth LAN:
// vant on station 0 (its telnet port on that namespace's loopback), the
// host on station 1. tshark decodes every frame on station 0's interface
// as it passes, so the test reads an independent decoder's view of each.
class EthernetRun {
  public:
    using Seconds = std::chrono::seconds;
    static constexpr uint16_t kTelnetPort = 2323;
    static constexpr const char* kIp = "/usr/sbin/ip";
    static constexpr const char* kTshark = "/usr/bin/tshark";
    // An IEEE "local experimental" type: no IPX station takes it for IPX.
    static constexpr uint16_t kMarkerType = 0x88B5;

    ~EthernetRun() {
        for (auto* process : {&vant, &host}) {
            if (*process && (*process)->running()) {
                (*process)->signal(SIGTERM);
                EXPECT_EQ((*process)->waitExit(Seconds(20)), 0) << (*process)->stderrText();
            }
        }
        if (capture && capture->running()) {
            capture->signal(SIGINT);
            capture->waitExit(Seconds(20));
        }
    }

    // Why the run cannot be made here, or "" when it can.
    std::string missing() const {
        if (!lan.ready()) {
            return lan.why();
        }
        return ::access(kTshark, X_OK) == 0
                   ? ""
                   : "tshark is not installed (scripts/deps.sh --test installs it)";
    }

    // The Ipx element for vant on station 0 in `framing`.
    std::string ethernetElement(const std::string& framing) const {
        return "<Ipx Mode=\"Ethernet\" Interface=\"" + lan.interface(0) + "\" Framing=\"" +
               framing + "\"/>";
    }

    void startVant(const std::string& ipxElement) {
        dir.write("vant.conf.xml", vantConfig(kTelnetPort, ipxElement));
        vant = inside(0, Process::binary("vant"), {"-d"}, "vant");
    }

    void startHost(const std::vector<std::string>& options) {
        std::vector<std::string> args{"--ethernet", lan.interface(1)};
        args.insert(args.end(), options.begin(), options.end());
        host = inside(1, Process::binary("zelbhost"), args, "zelbhost");
    }

    // tshark on station 0, live; true once it shows a marker frame, that
    // is, once it really captures ("Capturing on" comes before that).
    bool startCapture() {
        capture = inside(0, kTshark,
                         {"-i",
                          lan.interface(0),
                          "-l",
                          "-T",
                          "fields",
                          "-E",
                          "separator=/t",
                          "-e",
                          "eth.src",
                          "-e",
                          "eth.dst",
                          "-e",
                          "eth.type",
                          "-e",
                          "eth.len",
                          "-e",
                          "llc.dsap",
                          "-e",
                          "llc.ssap",
                          "-e",
                          "llc.oui",
                          "-e",
                          "llc.type",
                          "-e",
                          "ipx.len",
                          "-e",
                          "_ws.expert.severity",
                          "-e",
                          "frame.protocols"},
                         "tshark");
        return markCapture();
    }

    // Sends a marker of its own, again every 100 ms, until tshark shows
    // it: every frame that passed the interface before it has then been
    // decoded.
    bool markCapture() {
        ++markerCount;
        std::string seen = markerSource() + "\t";
        for (int tries = 0; tries < 300; ++tries) {
            sender().send(marker());
            if (eventually([&] { return capture->stdoutText().find(seen) != std::string::npos; },
                           std::chrono::milliseconds(100))) {
                return true;
            }
        }
        return false;
    }

    // The frames tshark decoded, markers left out.
    std::vector<CapturedFrame> captured() const {
        std::vector<CapturedFrame> frames;
        std::istringstream lines(capture->stdoutText());
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            std::string field;
            while (std::getline(fields, field, '\t')) {
                f.push_back(field);
            }
            f.resize(11);
            CapturedFrame frame{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
            if (frame.type != "0x88b5") {
                frames.push_back(frame);
            }
        }
        return frames;
    }

    FrameSender& sender() {
        if (!frameSender) {
            frameSender = std::make_unique<FrameSender>(lan);
        }
        return *frameSender;
    }

    std::unique_ptr<Process> inside(int station, const std::string& program,
                                    const std::vector<std::string>& args, const std::string& stem) {
        return std::make_unique<Process>(kIp, lan.inside(station, program, args), dir.path(), stem);
    }

    VethLan lan;
    TempDir dir;
    std::unique_ptr<Process> vant;
    std::unique_ptr<Process> host;
    std::unique_ptr<Process> capture;

  private:
    // Each marker comes from a source address of its own.
    std::string markerSource() const {
        char text[24];
        std::snprintf(text, sizeof text, "02:16:00:00:ff:%02x", markerCount & 0xFF);
        return text;
    }

    std::vector<uint8_t> marker() const {
        std::vector<uint8_t> frame(60, 0);
        for (int i = 0; i < 6; ++i) {
            frame[i] = 0xFF;
        }
        const uint8_t from[6] = {0x02, 0x16, 0x00, 0x00, 0xFF, static_cast<uint8_t>(markerCount)};
        std::memcpy(frame.data() + 6, from, 6);
        frame[12] = kMarkerType >> 8;
        frame[13] = kMarkerType & 0xFF;
        return frame;
    }

    int markerCount = 0;
    std::unique_ptr<FrameSender> frameSender;
};
