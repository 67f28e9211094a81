// The download progress stream as the listener reads it: bytes arrive in batches of any size;
// each batch yields the last whole value, a partial value waits for the rest, and only
// percentages are ever reported.
#include "fuzzinput.h"

#include <zelprogresslistener.h>

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = (installQuietMessageHandler(), true);
    Q_UNUSED(quiet);

    FuzzInput input(data, size);
    QByteArray arrived;
    QBuffer device(&arrived);
    device.open(QIODevice::ReadOnly);
    qint64 consumed = 0;
    while (!input.atEnd()) {
        // A batch: how many bytes the socket delivers at once, then those bytes.
        arrived.append(input.bytes(16));

        bool readError = false;
        const qint32 progress = ZelProgressListener::readBatch(device, &readError);
        FUZZ_EXPECT(!readError);
        // Whole values only, all of them, never more than has arrived.
        FUZZ_EXPECT(device.pos() % 4 == 0);
        FUZZ_EXPECT(device.pos() <= arrived.size());
        FUZZ_EXPECT(arrived.size() - device.pos() < 4);
        if (device.pos() == consumed) {
            FUZZ_EXPECT(progress == -1);
        } else {
            qint32 last;
            std::memcpy(&last, arrived.constData() + device.pos() - 4, sizeof(last));
            FUZZ_EXPECT(progress == last);
        }
        consumed = device.pos();
        FUZZ_EXPECT(ZelProgressListener::isPercentage(progress) == (progress >= 0 && progress <= 100));
    }
    return 0;
}
