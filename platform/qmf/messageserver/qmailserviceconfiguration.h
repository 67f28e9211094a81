#ifndef QMAILSERVICECONFIGURATION_H
#define QMAILSERVICECONFIGURATION_H

#include "qmailaccountconfiguration.h"
#include "qmailid.h"

#include <QString>

// A view on one service configuration inside an account configuration, which must outlive the
// view. Services derive their own configuration classes from it and read their keys through
// value(); editors write through setValue().
class QMailServiceConfiguration
{
public:
    enum ServiceType {
        Unknown = 0,
        Source = 1,
        Sink = 2,
        SourceAndSink = 3,
        Storage = 4
    };

    // Both give an invalid view when the configuration has no such service.
    QMailServiceConfiguration(QMailAccountConfiguration *config, const QString &service);
    // Writes reach the data that the configuration shares with its copies.
    QMailServiceConfiguration(const QMailAccountConfiguration &config, const QString &service);
    QMailServiceConfiguration(const QMailAccountConfiguration::ServiceConfiguration &serviceConfig);
    virtual ~QMailServiceConfiguration();

    QString service() const;
    QMailAccountId id() const;

    bool isValid() const;
    bool isEmpty() const;

    // Stored under "version"; 0 when absent.
    int version() const;
    void setVersion(int version);

    // Stored under "servicetype" as "source", "sink", "source-sink", "storage" or "unknown".
    ServiceType type() const;
    void setType(ServiceType type);

    // defaultValue when the key is absent (a present empty value is returned as it is).
    QString value(const QString &name, const QString &defaultValue = QString()) const;
    void setValue(const QString &name, const QString &value);

protected:
    // QMF's stored form of a secret: line feeds become CR LF, the Latin-1 bytes are Base64
    // encoded, and the encoded text is broken with CR LF after every 76 characters. Decoding
    // reverses every step; an empty text decodes to a null string.
    static QString encodeValue(const QString &value);
    static QString decodeValue(const QString &value);

private:
    QMailAccountConfiguration::ServiceConfiguration *m_config;
};

#endif
