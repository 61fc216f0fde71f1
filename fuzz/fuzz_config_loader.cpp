// The configuration file through the loader and the start-up's lookups. The
// file lives in memory (memfd) and is opened by its /proc name, so the
// loader's own open, size and read steps run as they do on vant.conf.xml.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Require.h"
#include "config/Config.h"
#include "ipxnet/NetworkSettings.h"

namespace {

int file = -1;
std::string fileName;
std::FILE* quiet = nullptr;

void touch(const char* text) {
    FUZZ_REQUIRE(text == nullptr || std::strlen(text) < static_cast<size_t>(-1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    file = memfd_create("vant.conf.xml", 0);
    if (file < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    fileName = "/proc/self/fd/" + std::to_string(file);
    // The parse errors go to stderr on every other input; the fuzzer's own
    // report and the sanitizers' write to the descriptor, not the stream.
    quiet = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_REQUIRE(ftruncate(file, 0) == 0 &&
                 pwrite(file, data, size, 0) == static_cast<ssize_t>(size));
    Config config;
    std::FILE* saved = stderr;
    stderr = quiet;
    int result = config.load(fileName.c_str());
    stderr = saved;
    // The start-up reads these, failed load or not: the tree it left is what
    // a later lookup would see.
    (void)result;
    Config::LogSettings log = config.getLogSettings();
    touch(log.file);
    touch(config.getServerString("Telnet", "IP", nullptr));
    (void)config.getServerInt("Telnet", "Port", 23);
    NetworkSettings network;
    std::string error;
    NetworkSettings::fromAttributes(
        config.getString("Ipx", "Mode", nullptr), config.getString("Ipx", "IP", nullptr),
        config.getString("Ipx", "Host", nullptr),
        config.getInt("Ipx", "Port", NetworkSettings::kDefaultPort), network, error);
    return 0;
}
