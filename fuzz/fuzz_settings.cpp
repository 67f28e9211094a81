// The account settings read from a configuration that anyone may have written: every getter
// answers, the numbers within what they promise, and what the editor writes reads back.
#include "fuzzinput.h"

#include <zelconfiguration.h>
#include <zelconfigurationeditor.h>

#include <qmailaccountconfiguration.h>

#include <QStringList>

namespace {

const QStringList knownKeys{QStringLiteral("email"),    QStringLiteral("domain"),     QStringLiteral("username"),
                            QStringLiteral("server"),   QStringLiteral("password"),   QStringLiteral("port"),
                            QStringLiteral("encryption"), QStringLiteral("pushEnabled"), QStringLiteral("callTimeout")};

// Bytes 0 to 199 pick a known key by remainder, so 10 gives index 1, "domain"; the other 56 values
// give a free name of up to 12 code units.
QString keyFrom(FuzzInput &input)
{
    const quint8 choice = input.byte();
    return choice < 200 ? knownKeys.at(choice % knownKeys.size()) : input.text(12);
}

// Digits, signs and blanks are what number parsing trips over; the rest is any text.
QString valueFrom(FuzzInput &input)
{
    if (input.byte() % 2)
        return input.text(24);
    static const char alphabet[] = "0123456789+- \t.xe";
    QString value;
    const int length = input.byte() % 16;
    // The size less one keeps the alphabet's terminating NUL from being picked.
    for (int i = 0; i < length; ++i)
        value.append(QLatin1Char(alphabet[input.byte() % (sizeof(alphabet) - 1)]));
    return value;
}

// Most getters only have to return, whatever text is stored; the call timeout must also stay
// within 1 and its maximum.
void readEverything(const ZelConfiguration &config)
{
    config.mailEmail();
    config.mailDomain();
    config.mailUserName();
    config.mailServer();
    config.mailPassword();
    config.mailPort();
    config.mailEncryption();
    config.pushEnabled();
    const int timeout = config.callTimeout();
    FUZZ_EXPECT(timeout >= 1 && timeout <= ZelConfigurationDefault::maxCallTimeout);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initialiser runs once, on the first input, so the handler is not installed again
    // for each run.
    static const bool quiet = (installQuietMessageHandler(), true);
    Q_UNUSED(quiet);

    FuzzInput input(data, size);
    QMailAccountConfiguration config;
    const QString service = input.byte() % 8 ? QStringLiteral("zelmail") : input.text(8);
    config.addServiceConfiguration(service);
    // Held by reference, so the pairs set below land in config itself, which is then read both as
    // a whole and through this one service.
    QMailAccountConfiguration::ServiceConfiguration &stored = config.serviceConfiguration(service);
    const int pairs = input.byte() % 12;
    for (int i = 0; i < pairs; ++i) {
        const QString key = keyFrom(input);
        stored.setValue(key, valueFrom(input));
    }

    readEverything(ZelConfiguration(config));
    readEverything(ZelConfiguration(stored));

    if (service == QLatin1String("zelmail")) {
        ZelConfigurationEditor editor(&config);
        const int port = input.value<qint32>();
        const int timeout = input.value<qint32>();
        editor.setMailPort(port);
        editor.setCallTimeout(timeout);
        const ZelConfiguration reader(config);
        FUZZ_EXPECT(reader.mailPort() == port);
        // A port reads back as written, even a negative one, while a timeout outside the range
        // reads back as the default: 0 or -5 gives ZelConfigurationDefault::callTimeout, and 1
        // gives 1.
        const bool usable = timeout >= 1 && timeout <= ZelConfigurationDefault::maxCallTimeout;
        FUZZ_EXPECT(reader.callTimeout() == (usable ? timeout : ZelConfigurationDefault::callTimeout));
    }
    return 0;
}
