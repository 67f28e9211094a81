#ifndef QMAILADDRESS_H
#define QMAILADDRESS_H

#include "qmailglobal.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// A mail address with an optional display name. The text form is "Name <address>", or the bare
// address when there is no name; the string constructor reads both forms.
class QMF_EXPORT QMailAddress
{
public:
    QMailAddress();
    explicit QMailAddress(const QString &addressText);
    QMailAddress(const QString &name, const QString &address);

    bool isNull() const;
    QString name() const;
    QString address() const;
    QString toString() const;

    bool operator==(const QMailAddress &other) const;
    bool operator!=(const QMailAddress &other) const;

    static QStringList toStringList(const QList<QMailAddress> &addresses);
    static QList<QMailAddress> fromStringList(const QStringList &list);

private:
    QString m_name;
    QString m_address;
};

Q_DECLARE_METATYPE(QMailAddress)

#endif
