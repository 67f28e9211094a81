/*
 * Splits address text into a display name and an address, and joins them again. Text that does not
 * end in a bracketed part is taken whole as the address, so parsing has no failure result, and
 * nothing checks that the address is well formed.
 */
#include "qmailaddress.h"

QMailAddress::QMailAddress() = default;

QMailAddress::QMailAddress(const QString &addressText)
{
    const QString text = addressText.trimmed();
    // The last bracket counts, so a name may itself contain one. For "Jo" <x>, open is 5 and the
    // size 8, which gives an address of 8 - 5 - 2 = 1 character.
    const int open = text.lastIndexOf(QLatin1Char('<'));
    if (open >= 0 && text.endsWith(QLatin1Char('>'))) {
        m_address = text.mid(open + 1, text.size() - open - 2).trimmed();
        QString name = text.left(open).trimmed();
        // The size check keeps a lone quote, which both starts and ends the text, from being
        // stripped as a pair.
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        m_name = name;
    } else {
        m_address = text;
    }
}

// Stores both parts as given, without the trimming and unquoting done when parsing.
QMailAddress::QMailAddress(const QString &name, const QString &address)
    : m_name(name)
    , m_address(address)
{
}

bool QMailAddress::isNull() const
{
    return m_name.isEmpty() && m_address.isEmpty();
}

QString QMailAddress::name() const
{
    return m_name;
}

QString QMailAddress::address() const
{
    return m_address;
}

// Adds no quotes around the name. With a name but no address, the brackets are still written,
// empty.
QString QMailAddress::toString() const
{
    if (m_name.isEmpty())
        return m_address;
    return m_name + QLatin1String(" <") + m_address + QLatin1Char('>');
}

bool QMailAddress::operator==(const QMailAddress &other) const
{
    return m_name == other.m_name && m_address == other.m_address;
}

bool QMailAddress::operator!=(const QMailAddress &other) const
{
    return !(*this == other);
}

QStringList QMailAddress::toStringList(const QList<QMailAddress> &addresses)
{
    QStringList result;
    for (const QMailAddress &address : addresses)
        result.append(address.toString());
    return result;
}

// Each entry is parsed as one address, so the result keeps the list's length and order; commas are
// not split.
QList<QMailAddress> QMailAddress::fromStringList(const QStringList &list)
{
    QList<QMailAddress> result;
    for (const QString &text : list)
        result.append(QMailAddress(text));
    return result;
}
