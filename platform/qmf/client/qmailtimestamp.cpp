/*
 * Forwards to one QDateTime that the converting constructor has already brought to UTC, so the
 * comparisons and accessors need no zone handling of their own. Local time is worked out afresh at
 * each toLocalTime() call.
 */
#include "qmailtimestamp.h"

QMailTimeStamp::QMailTimeStamp() = default;

// The conversion keeps the instant and changes only how it is expressed: 14:00 at UTC+2 is stored
// as 12:00 UTC and so equals a stamp made from 12:00 UTC.
QMailTimeStamp::QMailTimeStamp(const QDateTime &dateTime)
    : m_utc(dateTime.toUTC())
{
}

QMailTimeStamp::QMailTimeStamp(const QMailTimeStamp &other) = default;
QMailTimeStamp::~QMailTimeStamp() = default;
QMailTimeStamp &QMailTimeStamp::operator=(const QMailTimeStamp &other) = default;

QMailTimeStamp QMailTimeStamp::currentDateTime()
{
    return QMailTimeStamp(QDateTime::currentDateTimeUtc());
}

bool QMailTimeStamp::isNull() const
{
    return m_utc.isNull();
}

bool QMailTimeStamp::isValid() const
{
    return m_utc.isValid();
}

QDateTime QMailTimeStamp::toUTC() const
{
    return m_utc;
}

QDateTime QMailTimeStamp::toLocalTime() const
{
    return m_utc.toLocalTime();
}

bool QMailTimeStamp::operator==(const QMailTimeStamp &other) const
{
    return m_utc == other.m_utc;
}

bool QMailTimeStamp::operator!=(const QMailTimeStamp &other) const
{
    return m_utc != other.m_utc;
}

bool QMailTimeStamp::operator<(const QMailTimeStamp &other) const
{
    return m_utc < other.m_utc;
}

bool QMailTimeStamp::operator<=(const QMailTimeStamp &other) const
{
    return m_utc <= other.m_utc;
}

bool QMailTimeStamp::operator>(const QMailTimeStamp &other) const
{
    return m_utc > other.m_utc;
}

bool QMailTimeStamp::operator>=(const QMailTimeStamp &other) const
{
    return m_utc >= other.m_utc;
}
