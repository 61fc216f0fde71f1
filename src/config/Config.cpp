#include "config/Config.h"

#include <expat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The user pointer is the Config that load() registered with XML_SetUserData, so the cast restores
// its real type.
void XMLCALL startHandler(void* user, const XML_Char* name, const XML_Char** atts) {
    static_cast<Config*>(user)->onElementStart(name, atts);
}

void XMLCALL endHandler(void* user, const XML_Char* name) {
    static_cast<Config*>(user)->onElementEnd(name);
}

// The file's size, or -1 when it has none that fits a parser buffer (a
// directory opened as a file reports nonsense here).
long sizeOf(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    long size = std::ftell(file);
    // Rewinding lets the read start at the first byte. The INT_MAX limit exists because expat
    // takes buffer lengths as int; a -1 from ftell passes through and readInto() rejects it.
    if (std::fseek(file, 0, SEEK_SET) != 0 || size > INT_MAX) {
        return -1;
    }
    return size;
}

// Reads the whole file into the parser's own buffer in one read; the byte
// count, or -1 when the file can't be read.
int readInto(XML_Parser parser, std::FILE* file) {
    long size = sizeOf(file);
    if (size < 0) {
        return -1;
    }
    // At least one byte: the parser refuses a final parse of an empty file
    // without a buffer, and must see it to report "no element found".
    void* buffer = XML_GetBuffer(parser, size > 0 ? static_cast<int>(size) : 1);
    if (buffer == nullptr) {
        return -1;
    }
    // The count actually read is what gets parsed, so a file that shrinks after being measured
    // yields a shorter document, not stale buffer bytes.
    size_t got = size > 0 ? std::fread(buffer, 1, static_cast<size_t>(size), file) : 0;
    if (std::ferror(file)) {
        return -1;
    }
    return static_cast<int>(got);
}

}  // namespace

int Config::load(const char* fileName) {
    std::string error;
    int result = parse(fileName, error);
    if (result != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    return result;
}

int Config::parse(const char* fileName, std::string& error) {
    std::FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) {
        error = std::string("xml: error opening xml file: ") + fileName;
        return -1;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        error = "xml: Couldn't allocate memory for parser";
        std::fclose(file);
        return -1;
    }
    int length = readInto(parser, file);
    std::fclose(file);
    if (length < 0) {
        // Opened but not readable as a file, such as a directory of that name.
        error = std::string("xml: error opening xml file: ") + fileName;
        XML_ParserFree(parser);
        return -1;
    }
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, startHandler, endHandler);
    root.reset();
    current = nullptr;
    int result = 0;
    if (XML_ParseBuffer(parser, length, 1) == XML_STATUS_ERROR) {
        error = "xml: Parse error at line " +
                std::to_string(static_cast<int>(XML_GetCurrentLineNumber(parser))) + ":\n" +
                XML_ErrorString(XML_GetErrorCode(parser));
        result = -1;
    }
    XML_ParserFree(parser);
    current = nullptr;
    return result;
}

namespace {

// Attributes in the parser's order, then the children, each in brackets:
// two elements read from files that differ only in layout give the same text.
void appendText(const ConfigNode& node, std::string& out) {
    out += "<" + node.name();
    for (const ConfigAttribute& a : node.attributes()) {
        out += " " + a.name + "=" + std::to_string(a.value.size()) + ":" + a.value;
    }
    for (const auto& child : node.children()) {
        appendText(*child, out);
    }
    out += ">";
}

}  // namespace

std::string Config::sectionText(const char* section) const {
    std::string out;
    if (root == nullptr) {
        return out;
    }
    for (const auto& child : root->children()) {
        if (child->name() == section) {
            appendText(*child, out);
        }
    }
    return out;
}

// Expat's strings last only for the callback, so the node copies them. For <a><b/><c/></a>, b
// becomes current under a, its end moves current back to a, and c is then added beside b.
void Config::onElementStart(const char* name, const char** atts) {
    ConfigNode* node = nullptr;
    if (root == nullptr) {
        root = std::make_unique<ConfigNode>(name, nullptr);
        node = root.get();
    } else if (current != nullptr) {
        node = current->addChild(name);
    } else {
        return;  // a second document element: the parser rejects it anyway
    }
    current = node;
    for (int i = 0; atts != nullptr && atts[i] != nullptr && atts[i + 1] != nullptr; i += 2) {
        node->addAttribute(atts[i], atts[i + 1]);
    }
}

// Closing the document element sets current to nullptr, since the root has no parent.
void Config::onElementEnd(const char*) {
    if (current != nullptr) {
        current = current->parent();
    }
}

int Config::toInt(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        // Accumulation stops once the value exceeds 2147483648, so it cannot overflow long long;
        // remaining digits are skipped. That bound still admits the magnitude of INT_MIN.
        // "99999999999" stops at 9999999999 and is clamped to INT_MAX.
        if (value <= static_cast<long long>(INT_MAX) + 1) {
            value = value * 10 + (*text - '0');
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

const ConfigAttribute* Config::findSetting(const char* section, const char* key) const {
    const ConfigNode* node = root ? root->findChild(section) : nullptr;
    return node ? node->findAttribute(key) : nullptr;
}

const ConfigAttribute* Config::findServerSetting(const char* type, const char* key) const {
    if (root == nullptr) {
        return nullptr;
    }
    for (const ConfigNode* node = root->findChild("Server"); node != nullptr;
         node = root->findNextNamed(node)) {
        const ConfigAttribute* kind = node->findAttribute("Type");
        // The first matching server settles the search: if it lacks the key, later servers of the
        // same type are not tried.
        if (kind != nullptr && kind->value == type) {
            return node->findAttribute(key);
        }
    }
    return nullptr;
}

Config::LogSettings Config::getLogSettings() const {
    return LogSettings{getString("Log", "File", "vant.log"), getInt("Log", "Level", 4)};
}

// "off" is the one Output the trace knows; it wins over a File beside it.
// An empty File is no file.
Config::TraceSettings Config::getTraceSettings() const {
    const char* output = getString("Trace", "Output", "");
    const char* file = getString("Trace", "File", "");
    bool off = std::strcmp(output, "off") == 0;
    return TraceSettings{off, !off && *file != '\0' ? file : nullptr};
}

const char* Config::getString(const char* section, const char* key, const char* fallback) const {
    const ConfigAttribute* a = findSetting(section, key);
    return a ? a->value.c_str() : fallback;
}

// The fallback covers only a missing attribute; one that is present but holds no number, such as
// "abc", gives 0.
int Config::getInt(const char* section, const char* key, int fallback) const {
    const ConfigAttribute* a = findSetting(section, key);
    return a ? toInt(a->value.c_str()) : fallback;
}

const char* Config::getServerString(const char* type, const char* key, const char* fallback) const {
    const ConfigAttribute* a = findServerSetting(type, key);
    return a ? a->value.c_str() : fallback;
}

int Config::getServerInt(const char* type, const char* key, int fallback) const {
    const ConfigAttribute* a = findServerSetting(type, key);
    return a ? toInt(a->value.c_str()) : fallback;
}
