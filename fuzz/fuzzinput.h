#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The fuzzer's bytes taken apart front to back. Past the end every read answers zeros, so a
// target never has to check what is left; atEnd() says when to stop looping.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return atEnd() ? 0 : m_size - m_pos; }

    quint8 byte() { return atEnd() ? 0 : m_data[m_pos++]; }

    template <typename T>
    T value()
    {
        T result{};
        const size_t n = qMin(sizeof(T), remaining());
        if (n > 0)
            std::memcpy(&result, m_data + m_pos, n);
        m_pos += n;
        return result;
    }

    // Up to maxLength bytes, the length taken from the input first.
    QByteArray bytes(int maxLength)
    {
        const int length = qMin(int(byte()) % (maxLength + 1), int(remaining()));
        const QByteArray result(reinterpret_cast<const char *>(m_data + m_pos), length);
        m_pos += size_t(length);
        return result;
    }

    // Text of any code units, unpaired surrogates and NULs included.
    QString text(int maxLength)
    {
        const QByteArray raw = bytes(maxLength * 2);
        return QString(reinterpret_cast<const QChar *>(raw.constData()), raw.size() / 2);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Qt's messages are dropped (the code under test warns freely about bad input, and printing
// would slow the fuzzer down); a fatal one still ends the run, as a crash the fuzzer reports.
void installQuietMessageHandler();

// Stops the run as a finding when an expectation of the target does not hold.
#define FUZZ_EXPECT(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzFailed(#condition, __FILE__, __LINE__);                                            \
    } while (false)

[[noreturn]] void fuzzFailed(const char *condition, const char *file, int line);

#endif
