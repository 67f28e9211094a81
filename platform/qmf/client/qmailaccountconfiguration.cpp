/*
 * Keeps an account's settings grouped by service name, behind a copy-on-write pointer. Copies of a
 * configuration share one private object until a non-const method reaches it through d, which
 * first gives that copy its own private object. A service has to be added before its settings can
 * be reached by reference, and each service entry repeats the account id, which adding a service
 * and setId() keep in step with the configuration's own id.
 */
#include "qmailaccountconfiguration.h"

#include "qmailstore.h"

#include <QSharedData>

// Shared payload of the configuration. QSharedDataPointer clones it through the copy constructor
// when a writer finds that others hold it too; copying the QSharedData base starts the clone with
// a fresh reference count.
class QMailAccountConfigurationPrivate : public QSharedData
{
public:
    QMailAccountConfigurationPrivate() = default;

    // A deep copy of the service map: the ServiceConfiguration objects of one private must never
    // share map nodes with another's, or a reference handed out by serviceConfiguration() could
    // move under its holder when either side writes.
    QMailAccountConfigurationPrivate(const QMailAccountConfigurationPrivate &other)
        : QSharedData(other)
        , id(other.id)
    {
        for (auto it = other.services.cbegin(); it != other.services.cend(); ++it)
            services.insert(it.key(), it.value());
    }

    QMailAccountId id;
    QMap<QString, QMailAccountConfiguration::ServiceConfiguration> services;
};

QMailAccountConfiguration::ServiceConfiguration::ServiceConfiguration() = default;
QMailAccountConfiguration::ServiceConfiguration::~ServiceConfiguration() = default;

QString QMailAccountConfiguration::ServiceConfiguration::service() const
{
    return m_service;
}

QMailAccountId QMailAccountConfiguration::ServiceConfiguration::id() const
{
    return m_id;
}

QString QMailAccountConfiguration::ServiceConfiguration::value(const QString &name) const
{
    return m_values.value(name);
}

// Changes this object in place. When it was reached through serviceConfiguration(), the write goes
// straight into the configuration that holds it, with no further call needed to store it.
void QMailAccountConfiguration::ServiceConfiguration::setValue(const QString &name, const QString &value)
{
    m_values.insert(name, value);
}

void QMailAccountConfiguration::ServiceConfiguration::removeValue(const QString &name)
{
    m_values.remove(name);
}

const QMap<QString, QString> &QMailAccountConfiguration::ServiceConfiguration::values() const
{
    return m_values;
}

QMailAccountConfiguration::QMailAccountConfiguration()
    : d(new QMailAccountConfigurationPrivate)
{
}

// The delegated constructor makes d non-null before the assignment, which then shares the data of
// the configuration returned by the store.
QMailAccountConfiguration::QMailAccountConfiguration(const QMailAccountId &id)
    : QMailAccountConfiguration()
{
    *this = QMailStore::instance()->accountConfiguration(id);
}

// These are defaulted here, not in the header, because QSharedDataPointer needs the complete
// private class to copy or delete it, and the header only forward-declares it.
QMailAccountConfiguration::QMailAccountConfiguration(const QMailAccountConfiguration &other) = default;
QMailAccountConfiguration::~QMailAccountConfiguration() = default;
QMailAccountConfiguration &QMailAccountConfiguration::operator=(const QMailAccountConfiguration &other) = default;

QMailAccountId QMailAccountConfiguration::id() const
{
    return d->id;
}

void QMailAccountConfiguration::setId(const QMailAccountId &id)
{
    d->id = id;
    // Each service entry carries its own copy of the account id; without this loop,
    // ServiceConfiguration::id() would go on reporting the old one.
    for (auto it = d->services.begin(); it != d->services.end(); ++it)
        it.value().m_id = id;
}

QStringList QMailAccountConfiguration::services() const
{
    // QMap keys come sorted.
    return d->services.keys();
}

// Returns false for a name that already exists and leaves its values alone, so a repeated call
// cannot wipe settings. The non-const d detaches shared data even in that case.
bool QMailAccountConfiguration::addServiceConfiguration(const QString &service)
{
    if (d->services.contains(service))
        return false;
    ServiceConfiguration config;
    // ServiceConfiguration has no public setters for its name and id, so they are filled in here
    // through friendship, before the entry is copied into the map.
    config.m_service = service;
    config.m_id = d->id;
    d->services.insert(service, config);
    return true;
}

// False means there was no such service. After a successful removal, references to that entry are
// dangling.
bool QMailAccountConfiguration::removeServiceConfiguration(const QString &service)
{
    return d->services.remove(service) > 0;
}

QMailAccountConfiguration::ServiceConfiguration &QMailAccountConfiguration::serviceConfiguration(const QString &service)
{
    auto it = d->services.find(service);
    Q_ASSERT_X(it != d->services.end(), "QMailAccountConfiguration::serviceConfiguration", "no such service");
    if (it == d->services.end()) {
        // Only reached without assertions: hand out a scratch object rather than crash.
        static ServiceConfiguration scratch;
        // Reset on each miss, so that values written after an earlier failed lookup do not turn up
        // in this one.
        scratch = ServiceConfiguration();
        return scratch;
    }
    return it.value();
}

const QMailAccountConfiguration::ServiceConfiguration &QMailAccountConfiguration::serviceConfiguration(const QString &service) const
{
    // No detach: the reference points into the data this configuration shares.
    const QMailAccountConfigurationPrivate *data = d.constData();
    auto it = data->services.constFind(service);
    Q_ASSERT_X(it != data->services.constEnd(), "QMailAccountConfiguration::serviceConfiguration", "no such service");
    if (it == data->services.constEnd()) {
        // Static, so that the returned reference outlives the call.
        static const ServiceConfiguration empty;
        return empty;
    }
    return it.value();
}
