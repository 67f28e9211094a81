#ifndef QMAILACCOUNTCONFIGURATION_H
#define QMAILACCOUNTCONFIGURATION_H

#include "qmailglobal.h"
#include "qmailid.h"

#include <QMap>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

class QMailAccountConfigurationPrivate;

// The per-service settings of one account: for each service name a map of text values.
//
// The data is implicitly shared. serviceConfiguration() returns a reference to the
// ServiceConfiguration object that lives inside the (shared) data, so a reference obtained from a
// const configuration, made writable with const_cast, writes into that shared data: every copy
// that still shares it sees the change. That is how QMailServiceConfiguration views a const
// configuration. The non-const overload detaches first, so it writes into this copy only.
// A reference stays valid until the configuration is destroyed, detached, or the service is
// removed.
class QMF_EXPORT QMailAccountConfiguration
{
public:
    class QMF_EXPORT ServiceConfiguration
    {
    public:
        ServiceConfiguration();
        ~ServiceConfiguration();

        QString service() const;
        QMailAccountId id() const;

        // A null string when the value is absent.
        QString value(const QString &name) const;
        void setValue(const QString &name, const QString &value);
        void removeValue(const QString &name);
        const QMap<QString, QString> &values() const;

    private:
        friend class QMailAccountConfiguration;
        friend class QMailAccountConfigurationPrivate;

        QString m_service;
        QMailAccountId m_id;
        QMap<QString, QString> m_values;
    };

    QMailAccountConfiguration();
    // Loads the configuration from QMailStore::instance(); an unknown id gives an empty one.
    explicit QMailAccountConfiguration(const QMailAccountId &id);
    QMailAccountConfiguration(const QMailAccountConfiguration &other);
    virtual ~QMailAccountConfiguration();
    QMailAccountConfiguration &operator=(const QMailAccountConfiguration &other);

    QMailAccountId id() const;
    void setId(const QMailAccountId &id);

    // Sorted by name.
    QStringList services() const;
    bool addServiceConfiguration(const QString &service);
    bool removeServiceConfiguration(const QString &service);

    // Both assert that the service exists: check services() first.
    ServiceConfiguration &serviceConfiguration(const QString &service);
    const ServiceConfiguration &serviceConfiguration(const QString &service) const;

private:
    QSharedDataPointer<QMailAccountConfigurationPrivate> d;
};

Q_DECLARE_METATYPE(QMailAccountConfiguration)

#endif
