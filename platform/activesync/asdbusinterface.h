#ifndef ASDBUSINTERFACE_H
#define ASDBUSINTERFACE_H

#include "asdbusnames.h"
#include "searchtypes.h"

#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusReply>
#include <QStringList>

namespace Activesync {

// Client-side proxy of the ActiveSync daemon (com.velorin.asdbus.xml). The operations are
// plain members rather than slots so that callers can bind them, with all their arguments and
// the call mode, into a stored call. A reply that is not an int comes back as a failed reply.
// requestCompleted and searchMailboxCompleted are relayed from the daemon's D-Bus signals by
// QDBusAbstractInterface, which follows the owner of the daemon's name, so a proxy created
// before the daemon starts hears it once it runs, and nobody else on the bus can fake them.
class AsDBusInterface : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    enum ContentType { Email = 0, Calendar = 1, Contacts = 2, Tasks = 3 };
    Q_ENUM(ContentType)

    AsDBusInterface(const QDBusConnection &connection, QObject *parent = nullptr);
    ~AsDBusInterface() override;

    static const char *staticInterfaceName();

    QDBusReply<int> sync(qulonglong account, QDBus::CallMode mode);
    QDBusReply<int> folderSync(qulonglong account, QDBus::CallMode mode);
    QDBusReply<int> syncSpecificFolders(qulonglong account, const QStringList &folders,
                                        int contentType, int options, QDBus::CallMode mode);
    QDBusReply<int> downloadMessage(qulonglong account, qulonglong message, QDBus::CallMode mode);
    QDBusReply<int> downloadAttachment(qulonglong account, qulonglong message,
                                       const QString &location, QDBus::CallMode mode);
    QDBusReply<int> sendMail(qulonglong account, qulonglong message, QDBus::CallMode mode);
    QDBusReply<int> searchMailbox(qulonglong account, const SearchQuery &query,
                                  const SearchMailboxOptions &options, QDBus::CallMode mode);
    QDBusReply<int> abortRequest(int request, int code, QDBus::CallMode mode);
    QDBusReply<int> stopSync(qulonglong account, int code, QDBus::CallMode mode);
    QDBusReply<int> isRequestAlive(int request, QDBus::CallMode mode);

signals:
    void requestCompleted(int code, qulonglong account, int request);
    void searchMailboxCompleted(int status, qulonglong account,
                                Activesync::SearchMailboxResult result, int request);

private:
    QDBusReply<int> callInt(QDBus::CallMode mode, const char *method,
                            const QList<QVariant> &arguments);
};

}

#endif
