#pragma once

#include <memory>
#include <string>

#include "config/ConfigNode.h"

// The configuration file parsed into a tree of elements and attributes, and
// the start-up's lookups in it. A missing element or attribute yields the
// caller's default. Texts returned point into the tree (or are the default)
// and stay valid as long as the Config.
class Config {
  public:
    static constexpr const char* kFileName = "vant.conf.xml";

    struct LogSettings {
        const char* file;
        int level;
    };

    // Where the protocol trace goes: <Trace Output="off"/> for nowhere,
    // <Trace File="trace.log"/> for a file, standard output without either.
    struct TraceSettings {
        bool off;
        const char* file;  // nullptr: standard output
    };

    Config() = default;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // 0, or -1 with the reason written to standard error. Elements read
    // before a parse error stay in the tree.
    int load(const char* fileName = kFileName);
    // As load, with the reason in `error` instead of on standard error (a
    // reload logs it).
    int parse(const char* fileName, std::string& error);
    // Every child of the document element named `section`, with their
    // attributes and children, as one text: equal texts, equal settings.
    std::string sectionText(const char* section) const;

    LogSettings getLogSettings() const;
    TraceSettings getTraceSettings() const;
    // The attribute `key` of the first child of the document element named
    // `section`.
    const char* getString(const char* section, const char* key, const char* fallback) const;
    int getInt(const char* section, const char* key, int fallback) const;
    // The attribute `key` of the first "Server" child whose "Type" is `type`.
    const char* getServerString(const char* type, const char* key, const char* fallback) const;
    int getServerInt(const char* type, const char* key, int fallback) const;

    const ConfigNode* getRoot() const { return root.get(); }

    // The parser's callbacks while load() runs; atts alternates names and
    // values and ends with nullptr.
    void onElementStart(const char* name, const char** atts);
    void onElementEnd(const char* name);

    // Decimal text read the way atoi reads it (leading blanks, a sign, the
    // digits up to the first non-digit, 0 without any), saturated to the
    // int range instead of overflowing.
    static int toInt(const char* text);

  private:
    const ConfigAttribute* findSetting(const char* section, const char* key) const;
    const ConfigAttribute* findServerSetting(const char* type, const char* key) const;

    std::unique_ptr<ConfigNode> root;
    ConfigNode* current = nullptr;
};
