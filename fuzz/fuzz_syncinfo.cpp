// The sync-information segment as readers see it: whatever the daemon (or anyone) left in it,
// looking up an account reads nothing outside the segment and finds only what is there.
#include "fuzzinput.h"

#include <syncinfosegment.h>

#include <QCoreApplication>

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    installQuietMessageHandler();
    // The bus identity (part of every valid header) is asked of the session bus once.
    static QCoreApplication app(*argc, *argv);
    SyncInfoSegment::emptyHeader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 flags = input.byte();
    const quint64 account = input.value<quint64>() % 8;
    // Exactly the bytes given: an exact-size heap block, so reading past it is caught.
    std::vector<char> segment(input.remaining());
    for (char &c : segment)
        c = char(input.byte());

    // Most inputs get this session's bus and the current layout in the header, so the fuzzer
    // reaches the counts and records instead of stopping at the magic.
    SyncInfoSegment::Header valid = SyncInfoSegment::emptyHeader();
    if ((flags & 1) && segment.size() >= sizeof(valid)) {
        std::memcpy(segment.data() + offsetof(SyncInfoSegment::Header, magic), &valid.magic, sizeof(valid.magic));
        std::memcpy(segment.data() + offsetof(SyncInfoSegment::Header, bus), &valid.bus, sizeof(valid.bus));
    }
    if ((flags & 2) && segment.size() >= sizeof(valid)) {
        std::memcpy(segment.data() + offsetof(SyncInfoSegment::Header, version), &valid.version, sizeof(valid.version));
        std::memcpy(segment.data() + offsetof(SyncInfoSegment::Header, recordSize), &valid.recordSize,
                    sizeof(valid.recordSize));
    }

    const qint64 length = qint64(segment.size());
    SyncInfoSegment::Header header;
    const bool headerValid = SyncInfoSegment::readHeader(segment.data(), length, header);
    SyncInfoSegment::Record record{};
    const SyncInfoSegment::Lookup lookup = SyncInfoSegment::findRecord(segment.data(), length, account, record);
    FUZZ_EXPECT((lookup == SyncInfoSegment::Lookup::Unusable) == !headerValid);
    if (lookup == SyncInfoSegment::Lookup::Found) {
        FUZZ_EXPECT(record.account == account);
        FUZZ_EXPECT(SyncInfoSegment::recordOffset(header.count) <= length);
    }
    if (headerValid)
        FUZZ_EXPECT(header.count <= header.capacity);
    SyncInfoSegment::isThisSessions(segment.data(), length);
    return 0;
}
