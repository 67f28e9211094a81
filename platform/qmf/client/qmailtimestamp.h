/*
 * Wraps a QDateTime so that times given in different zones compare as instants; readers choose UTC
 * or local time on the way out.
 */
#ifndef QMAILTIMESTAMP_H
#define QMAILTIMESTAMP_H

#include "qmailglobal.h"

#include <QDateTime>
#include <QMetaType>

// A point in time as the store keeps it: held in UTC, null by default.
class QMF_EXPORT QMailTimeStamp
{
public:
    QMailTimeStamp();
    // Explicit, so a plain QDateTime must be wrapped on purpose before it can be compared with a
    // stamp.
    explicit QMailTimeStamp(const QDateTime &dateTime);
    QMailTimeStamp(const QMailTimeStamp &other);
    ~QMailTimeStamp();
    QMailTimeStamp &operator=(const QMailTimeStamp &other);

    static QMailTimeStamp currentDateTime();

    bool isNull() const;
    bool isValid() const;
    QDateTime toUTC() const;
    QDateTime toLocalTime() const;

    bool operator==(const QMailTimeStamp &other) const;
    bool operator!=(const QMailTimeStamp &other) const;
    bool operator<(const QMailTimeStamp &other) const;
    bool operator<=(const QMailTimeStamp &other) const;
    bool operator>(const QMailTimeStamp &other) const;
    bool operator>=(const QMailTimeStamp &other) const;

private:
    QDateTime m_utc;
};

// Lets a stamp travel in a QVariant, which needs the public default constructor, copy constructor
// and destructor.
Q_DECLARE_METATYPE(QMailTimeStamp)

#endif
