// Received SAP datagrams (each a record: IPX header first, as the socket
// delivers it) through the endpoint's queue and its item-by-item reader, on
// both kinds of stack. Reading is interleaved with arrivals, as the agent's
// one item per pass leaves later datagrams queued behind a half-read one.
#include <cstring>

#include "Records.h"
#include "Require.h"
#include "sap/SapEndpoint.h"
#include "sap/SapPacket.h"

namespace {

// Every item is a real SAP operation, and its name is safe to print.
void check(const SapPacket& item) {
    FUZZ_REQUIRE(sapIsQuery(item.operation) || sapIsResponse(item.operation));
    char shown[kSapPrintableSize];
    std::memset(shown, 0x55, sizeof shown);
    sapPrintableName(item.serverName, shown);
    size_t length = strnlen(shown, sizeof shown);
    FUZZ_REQUIRE(length < sizeof shown);
    for (size_t i = 0; i < length; ++i) {
        FUZZ_REQUIRE(shown[i] >= 0x20 && shown[i] <= 0x7E);
    }
    FUZZ_REQUIRE(sapNamesEqual(item.serverName, item.serverName));
}

int readSome(SapEndpoint& endpoint, int most) {
    SapPacket item;
    int read = 0;
    while (read < most && endpoint.readPacket(&item)) {
        check(item);
        ++read;
    }
    return read;
}

void run(bool ntFamily, const uint8_t* data, size_t size) {
    SapEndpoint endpoint(ntFamily);
    Records records(data, size);
    const uint8_t* record;
    size_t length;
    // The most items the admitted datagrams can hold: one query, or as many
    // whole entries as follow the header and the operation.
    int most = 0;
    int read = 0;
    while (records.next(&record, &length)) {
        if (endpoint.deliver(record, static_cast<int>(length))) {
            int entries = (static_cast<int>(length) - kIpxHeaderSize - 2) / kSapEntrySize;
            most += entries > 1 ? entries : 1;
        }
        read += readSome(endpoint, static_cast<int>(length % 3));
    }
    read += readSome(endpoint, most + 1);
    FUZZ_REQUIRE(read <= most);
    // Drained: nothing left over to be read as a stray item.
    SapPacket item;
    FUZZ_REQUIRE(!endpoint.readPacket(&item));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(true, data, size);
    run(false, data, size);
    return 0;
}
