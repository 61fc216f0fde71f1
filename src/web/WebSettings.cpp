/*
 * Reads the Web server element and the caller limit out of a loaded Config into a WebSettings. A
 * fault does not end the reading: it goes into `error`, where a later one replaces an earlier.
 */
#include "web/WebSettings.h"

#include "config/Config.h"
#include "web/PortText.h"

WebSettings WebSettings::from(const Config& config) {
    WebSettings settings;
    // The element is found by its Type, so a null here means that there is no Web server.
    settings.enabled = config.getServerString("Web", "Type", nullptr) != nullptr;
    if (!settings.enabled) {
        return settings;
    }
    settings.address = config.getServerString("Web", "IP", "");
    // An absent Port keeps kDefaultPort and leaves portValid true.
    if (const char* port = config.getServerString("Web", "Port", nullptr)) {
        settings.portText = port;
        settings.port = portFromText(settings.portText);
        settings.portValid = settings.port >= 0;
        if (!settings.portValid) {
            settings.error =
                "Web: Port \"" + settings.portText + "\" is not a TCP port (0 to 65535)";
        }
    }
    settings.certificate = config.getServerString("Web", "Certificate", "");
    settings.key = config.getServerString("Web", "Key", "");
    if (settings.certificate.empty() != settings.key.empty()) {
        settings.error = "Web: Certificate and Key go together";
    }
    std::string bad;
    if (!settings.trustProxy.parse(config.getServerString("Web", "TrustProxy", ""), bad)) {
        settings.error = "Web: TrustProxy range \"" + bad + "\" is not an IPv4 or IPv6 range";
    }
    // Text without digits reads as 0 and negatives become 0, so "abc" and "-3" both mean no limit.
    int most = Config::toInt(config.getString("Callers", "MaxPerAddress", "0"));
    settings.maxPerAddress = most > 0 ? most : 0;
    return settings;
}
