/*
 * Reads and writes one service's settings through a pointer into the account configuration,
 * keeping no copy of its own. The constructors decide whether that pointer is set, and a null one
 * makes the view invalid. Version and type are stored as text and pass through value and setValue,
 * which handle the null case. The encode and decode helpers stand apart from this path: a subclass
 * applies them to text before storing it or after reading it.
 */
#include "qmailserviceconfiguration.h"

#include <QByteArray>
#include <QDebug>
#include <QLatin1String>
#include <QStringList>

namespace {

// These keys and the texts below are the stored format, so changing one cuts the code off from
// settings already written.
const QLatin1String versionKey("version");
const QLatin1String typeKey("servicetype");

const QLatin1String sourceText("source");
const QLatin1String sinkText("sink");
const QLatin1String sourceAndSinkText("source-sink");
const QLatin1String storageText("storage");
const QLatin1String unknownText("unknown");

// Must stay positive, because encodeValue advances by it. Decoding does not depend on it, since
// line breaks are stripped first.
const int encodedLineLength = 76;

} // namespace

QMailServiceConfiguration::QMailServiceConfiguration(QMailAccountConfiguration *config, const QString &service)
    : m_config(nullptr)
{
    if (config && config->services().contains(service))
        m_config = &config->serviceConfiguration(service);
}

QMailServiceConfiguration::QMailServiceConfiguration(const QMailAccountConfiguration &config,
                                                     const QString &service)
    : m_config(nullptr)
{
    // The const overload hands out the object inside the shared data without detaching, so
    // writes through the view reach every configuration that shares it.
    if (config.services().contains(service))
        m_config = const_cast<QMailAccountConfiguration::ServiceConfiguration *>(&config.serviceConfiguration(service));
}

QMailServiceConfiguration::QMailServiceConfiguration(const QMailAccountConfiguration::ServiceConfiguration &serviceConfig)
    : m_config(const_cast<QMailAccountConfiguration::ServiceConfiguration *>(&serviceConfig))
{
}

QMailServiceConfiguration::~QMailServiceConfiguration() = default;

QString QMailServiceConfiguration::service() const
{
    return m_config ? m_config->service() : QString();
}

QMailAccountId QMailServiceConfiguration::id() const
{
    return m_config ? m_config->id() : QMailAccountId();
}

bool QMailServiceConfiguration::isValid() const
{
    return m_config != nullptr;
}

bool QMailServiceConfiguration::isEmpty() const
{
    return !m_config || m_config->values().isEmpty();
}

int QMailServiceConfiguration::version() const
{
    // Text that is not a number also gives 0, because toInt returns 0 on failure.
    return value(versionKey, QStringLiteral("0")).toInt();
}

void QMailServiceConfiguration::setVersion(int version)
{
    setValue(versionKey, QString::number(version));
}

QMailServiceConfiguration::ServiceType QMailServiceConfiguration::type() const
{
    // Whole strings are compared, so "source-sink" is not taken for "source". A missing key or an
    // unlisted text gives Unknown.
    const QString text = value(typeKey);
    if (text == sourceText)
        return Source;
    if (text == sinkText)
        return Sink;
    if (text == sourceAndSinkText)
        return SourceAndSink;
    if (text == storageText)
        return Storage;
    return Unknown;
}

void QMailServiceConfiguration::setType(ServiceType type)
{
    switch (type) {
    case Source:
        setValue(typeKey, sourceText);
        break;
    case Sink:
        setValue(typeKey, sinkText);
        break;
    case SourceAndSink:
        setValue(typeKey, sourceAndSinkText);
        break;
    case Storage:
        setValue(typeKey, storageText);
        break;
    case Unknown:
        setValue(typeKey, unknownText);
        break;
    }
}

QString QMailServiceConfiguration::value(const QString &name, const QString &defaultValue) const
{
    // The null test has to come first, as it guards the lookup after it.
    if (!m_config || !m_config->values().contains(name))
        return defaultValue;
    return m_config->value(name);
}

void QMailServiceConfiguration::setValue(const QString &name, const QString &value)
{
    if (!m_config) {
        // The write is dropped, and the warning names the key but leaves out the value, which may
        // be a secret.
        qWarning() << "QMailServiceConfiguration: cannot set" << name << "on an invalid configuration";
        return;
    }
    m_config->setValue(name, value);
}

QString QMailServiceConfiguration::encodeValue(const QString &value)
{
    QString text = value;
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // The line feed conversion has to come first, as it is part of the encoded bytes: a, line
    // feed, b becomes the bytes 61 0D 0A 62 and encodes to YQ0KYg==.
    const QString encoded = QString::fromLatin1(text.toLatin1().toBase64());

    QStringList lines;
    // Encoded text of 100 characters gives lines of 76 and 24, with no break after the last.
    for (int position = 0; position < encoded.size(); position += encodedLineLength)
        lines.append(encoded.mid(position, encodedLineLength));
    return lines.join(QLatin1String("\r\n"));
}

QString QMailServiceConfiguration::decodeValue(const QString &value)
{
    if (value.isEmpty())
        return QString();

    QString encoded = value;
    encoded.remove(QLatin1Char('\r'));
    encoded.remove(QLatin1Char('\n'));
    QString text = QString::fromLatin1(QByteArray::fromBase64(encoded.toLatin1()));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}
