/*
 * Writes stamped lines, unstamped text and progress to one stream. A bar drawn on a terminal
 * leaves its line open, and m_barShown remembers this so that the next line() or raw() ends it
 * first.
 */
#include "console.h"

#include <unistd.h>

namespace {

constexpr int barWidth = 20;

// Rounds down: 5 of 8 gives 5 * 20 / 8 = 12 marks. The product is taken in 64 bits because it can
// overflow a uint; a value above the total is held at a full bar, and a total of 0 draws an empty
// one.
QString bar(uint value, uint total)
{
    const int filled = total == 0 ? 0 : int(qMin<quint64>(barWidth, quint64(value) * barWidth / total));
    return QStringLiteral("[%1%2]").arg(QString(filled, QLatin1Char('#')), QString(barWidth - filled, QLatin1Char(' ')));
}

} // namespace

Console::Console(QTextStream &out, bool terminal)
    : m_out(out)
    , m_terminal(terminal)
{
    m_clock.start();
}

bool Console::isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

QString Console::stamp() const
{
    // 1234 ms becomes "[  1.234] ": seven characters wide, so the texts line up.
    return QStringLiteral("[%1] ").arg(m_clock.elapsed() / 1000.0, 7, 'f', 3);
}

void Console::endBar()
{
    if (m_barShown) {
        m_out << '\n';
        m_barShown = false;
    }
}

void Console::line(const QString &text)
{
    endBar();
    m_out << stamp() << text << '\n';
    flushOnTerminal();
}

void Console::flushOnTerminal()
{
    if (m_terminal)
        m_out.flush();
}

void Console::flush()
{
    m_out.flush();
}

void Console::progress(const QString &title, uint value, uint total)
{
    const QString amount = QStringLiteral("%1 of %2").arg(value).arg(total);
    if (!m_terminal) {
        m_out << stamp() << title << ": progress " << amount << '\n';
    } else {
        // Back to the start of the line and over the previous bar; the trailing blanks wipe a
        // longer figure drawn before.
        m_out << '\r' << stamp() << title << ": " << bar(value, total) << ' ' << amount << "   ";
        m_barShown = true;
    }
    flushOnTerminal();
}

void Console::raw(const QString &text)
{
    endBar();
    m_out << text << '\n';
    flushOnTerminal();
}
