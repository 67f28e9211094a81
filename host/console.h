#ifndef CONSOLE_H
#define CONSOLE_H

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

// Where the host writes, one stamped line per event: "[  1.234] text", seconds since the run
// began. On a terminal a progress bar is redrawn in place on its own line; anywhere else
// (a pipe, a file, a test) progress is a plain line per report, so that output stays readable
// and greppable.
class Console
{
public:
    Console(QTextStream &out, bool terminal);

    static bool isTerminal(int fd);

    void line(const QString &text);
    void progress(const QString &title, uint value, uint total);
    // Unstamped, for tables and help.
    void raw(const QString &text);
    // A terminal sees every line at once. Anywhere else lines are written out in batches, when
    // the host is about to wait (main() flushes then) and at the end: a long run then makes one
    // write per wait, not one per line.
    void flush();
    qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    void endBar();
    void flushOnTerminal();
    QString stamp() const;

    QTextStream &m_out;
    bool m_terminal;
    bool m_barShown = false;
    QElapsedTimer m_clock;
};

#endif
