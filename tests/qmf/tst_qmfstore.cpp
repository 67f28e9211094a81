#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct ProbeRun
{
    QStringList lines;
    QString errors;
    int exitCode = -1;
};

// The numbers of the lines that begin with `kind`, in their order.
QList<quint64> idsOf(const QStringList &lines, const QString &kind)
{
    QList<quint64> ids;
    for (const QString &line : lines) {
        if (line.startsWith(kind + QLatin1Char(' ')))
            ids.append(line.mid(kind.size() + 1).toULongLong());
    }
    return ids;
}

} // namespace

// Where the stand-in store keeps its ids and how it hands them out, seen as QMF's clients see
// them: from processes of their own (qmfstoreprobe) that come and go, alone or side by side.
// Every probe runs with a home directory of the test's, so none can reach a user's store.
class tst_QmfStore : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void idsGoOnInALaterRun();
    void processesSharingADirectoryNeverShareAnId();
    void defaultDirectory_data();
    void defaultDirectory();
    void unreadableLinesAreNamedAndSkipped();
    void aDirectoryThatCannotBeMadeLosesNothing();

private:
    QString home() const { return m_root->filePath(QStringLiteral("home")); }
    QString store() const { return m_root->filePath(QStringLiteral("store")); }
    // The probe's environment: the test's home, and QMF_DATA only when a directory is given.
    QProcessEnvironment environment(const QString &dataDirectory) const;
    void startProbe(QProcess &process, const QStringList &words, const QProcessEnvironment &environment) const;
    static ProbeRun finish(QProcess &process);
    ProbeRun probe(const QStringList &words, const QProcessEnvironment &environment) const;

    std::unique_ptr<QTemporaryDir> m_root;
};

void tst_QmfStore::init()
{
    const QString suite = qEnvironmentVariable("QMF_DATA");
    m_root.reset(new QTemporaryDir((suite.isEmpty() ? QDir::tempPath() : suite) + QStringLiteral("/probe-XXXXXX")));
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(home()));
}

QProcessEnvironment tst_QmfStore::environment(const QString &dataDirectory) const
{
    QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
    result.insert(QStringLiteral("HOME"), home());
    result.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/xdg"));
    result.remove(QStringLiteral("QMF_DATA"));
    if (!dataDirectory.isEmpty())
        result.insert(QStringLiteral("QMF_DATA"), dataDirectory);
    return result;
}

void tst_QmfStore::startProbe(QProcess &process, const QStringList &words, const QProcessEnvironment &environment) const
{
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(STORE_PROBE), words);
}

ProbeRun tst_QmfStore::finish(QProcess &process)
{
    ProbeRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

ProbeRun tst_QmfStore::probe(const QStringList &words, const QProcessEnvironment &environment) const
{
    QProcess process;
    startProbe(process, words, environment);
    return finish(process);
}

void tst_QmfStore::idsGoOnInALaterRun()
{
    const QStringList words{QStringLiteral("account"), QStringLiteral("folder"), QStringLiteral("messages"), QStringLiteral("3")};
    const ProbeRun first = probe(words, environment(store()));
    QVERIFY2(first.exitCode == 0, qPrintable(first.errors));
    QCOMPARE(first.lines, (QStringList{QStringLiteral("account 1"), QStringLiteral("folder 1"), QStringLiteral("message 1"),
                                       QStringLiteral("message 2"), QStringLiteral("message 3")}));

    // The store of the first run is gone with it; its numbers are not.
    const ProbeRun second = probe(words, environment(store()));
    QVERIFY2(second.exitCode == 0, qPrintable(second.errors));
    QCOMPARE(second.lines, (QStringList{QStringLiteral("account 2"), QStringLiteral("folder 2"), QStringLiteral("message 4"),
                                        QStringLiteral("message 5"), QStringLiteral("message 6")}));
    QVERIFY2(second.errors.isEmpty(), qPrintable(second.errors));

    // Another directory is another store, numbered from the start.
    const ProbeRun elsewhere = probe({QStringLiteral("account")}, environment(store() + QStringLiteral("-other")));
    QCOMPARE(elsewhere.lines, QStringList{QStringLiteral("account 1")});
}

void tst_QmfStore::processesSharingADirectoryNeverShareAnId()
{
    constexpr int probes = 4;
    constexpr int messagesEach = 150;
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < probes; ++i) {
        running.emplace_back(new QProcess);
        startProbe(*running.back(),
                   {QStringLiteral("account"), QStringLiteral("messages"), QString::number(messagesEach)},
                   environment(store()));
    }
    QList<quint64> accounts;
    QList<quint64> messages;
    for (const std::unique_ptr<QProcess> &process : running) {
        const ProbeRun run = finish(*process);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        accounts += idsOf(run.lines, QStringLiteral("account"));
        const QList<quint64> own = idsOf(run.lines, QStringLiteral("message"));
        QCOMPARE(own.size(), messagesEach);
        // Each process's ids rise, however the processes interleave.
        QVERIFY(std::is_sorted(own.cbegin(), own.cend()));
        messages += own;
    }
    std::sort(accounts.begin(), accounts.end());
    std::sort(messages.begin(), messages.end());
    QList<quint64> expectedMessages;
    for (quint64 id = 1; id <= quint64(probes * messagesEach); ++id)
        expectedMessages.append(id);
    // Every id given once, none skipped.
    QCOMPARE(accounts, (QList<quint64>{1, 2, 3, 4}));
    QCOMPARE(messages, expectedMessages);

    const ProbeRun after = probe({QStringLiteral("account")}, environment(store()));
    QCOMPARE(after.lines, QStringList{QStringLiteral("account 5")});
}

void tst_QmfStore::defaultDirectory_data()
{
    // Files made under the home directory first; where the store must then keep its ids; with
    // XDG_DATA_HOME (home/xdg) or without it (home/.local/share).
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<bool>("dataHomeSet");
    QTest::addColumn<QString>("expected");

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QTest::newRow("nothing there") << QStringList() << true << "xdg/qmf";
    QTest::newRow("no XDG_DATA_HOME") << QStringList() << false << ".local/share/qmf";
    QTest::newRow("an older store in ~/.qmf alone") << QStringList{QStringLiteral(".qmf/database")} << true << ".qmf";
    QTest::newRow("an older store and a newer one")
        << QStringList{QStringLiteral(".qmf/database"), QStringLiteral("xdg/qmf/database")} << true << "xdg/qmf";
    QTest::newRow("~/.qmf without a database") << QStringList{QStringLiteral(".qmf/mailstore.log")} << true << "xdg/qmf";
#else
    QTest::newRow("nothing there") << QStringList() << true << ".qmf";
    QTest::newRow("a store under the data location is not looked for")
        << QStringList{QStringLiteral("xdg/qmf/database")} << true << ".qmf";
#endif
}

void tst_QmfStore::defaultDirectory()
{
    QFETCH(QStringList, existing);
    QFETCH(bool, dataHomeSet);
    QFETCH(QString, expected);

    for (const QString &path : qAsConst(existing)) {
        QFile file(home() + QLatin1Char('/') + path);
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment without = environment(QString());
    if (!dataHomeSet)
        without.remove(QStringLiteral("XDG_DATA_HOME"));
    const ProbeRun run = probe({QStringLiteral("account")}, without);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(run.lines, QStringList{QStringLiteral("account 1")});

    // The ids file is all the store wrote, and it is where QMF would keep its store.
    QStringList written;
    QDirIterator files(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        written.append(QDir(home()).relativeFilePath(files.next()));
    QStringList expectedFiles = existing;
    expectedFiles.append(expected + QStringLiteral("/idsequences"));
    written.sort();
    expectedFiles.sort();
    QCOMPARE(written, expectedFiles);
}

void tst_QmfStore::unreadableLinesAreNamedAndSkipped()
{
    QVERIFY(QDir().mkpath(store()));
    QFile ids(store() + QStringLiteral("/idsequences"));
    QVERIFY(ids.open(QIODevice::WriteOnly));
    ids.write("account 40\nfolder many\nnonsense\n");
    ids.close();

    const QStringList words{QStringLiteral("account"), QStringLiteral("folder")};
    const ProbeRun run = probe(words, environment(store()));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    // What could be read still counts; what could not starts its kind afresh.
    QCOMPARE(run.lines, (QStringList{QStringLiteral("account 40"), QStringLiteral("folder 1")}));
    QVERIFY2(run.errors.contains(ids.fileName()) && run.errors.contains(QLatin1String("folder many")), qPrintable(run.errors));

    // The store wrote the file whole again: the next run reads it without a word.
    const ProbeRun next = probe(words, environment(store()));
    QCOMPARE(next.lines, (QStringList{QStringLiteral("account 41"), QStringLiteral("folder 2")}));
    QVERIFY2(next.errors.isEmpty(), qPrintable(next.errors));
}

void tst_QmfStore::aDirectoryThatCannotBeMadeLosesNothing()
{
    // A file where the directory's parent should be: no directory can be made there.
    QFile blocker(m_root->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unusable = blocker.fileName() + QStringLiteral("/store");

    const ProbeRun run = probe({QStringLiteral("storage"), QStringLiteral("account"), QStringLiteral("account"),
                                QStringLiteral("storage")},
                               environment(unusable));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(run.lines.size(), 4);
    // Before anything was written the storage had nothing to say.
    QCOMPARE(run.lines.at(0), QStringLiteral("storage "));
    // The process still numbers in sequence, and says once why a later run may repeat them.
    QCOMPARE(run.lines.mid(1, 2), (QStringList{QStringLiteral("account 1"), QStringLiteral("account 2")}));
    QVERIFY2(run.lines.at(3).startsWith(QLatin1String("storage ")) && run.lines.at(3).contains(unusable),
             qPrintable(run.lines.at(3)));
    QCOMPARE(run.errors.count(QLatin1String("cannot keep ids in")), 1);
    QVERIFY(!QFileInfo::exists(unusable));
}

QTEST_GUILESS_MAIN(tst_QmfStore)

#include "tst_qmfstore.moc"
