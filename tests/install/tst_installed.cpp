#include "daemonfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The installed result, as an integrator and a packager get it: what `cmake --install` writes into
// a prefix, and that the plugin, from a prefix, from a DESTDIR stage and from the unpacked Debian
// package, loads and serves an action with only QT_PLUGIN_PATH set: no LD_LIBRARY_PATH, no build tree.
class tst_Installed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void prefixHoldsWhatShipsAndNothingElse();
    void installedPluginServesAnAction_data();
    void installedPluginServesAnAction();

private:
    struct Run
    {
        int exitCode = -1;
        QString output;
    };
    Run run(const QString &program, const QStringList &arguments,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) const;
    // Installs the build into a fresh directory of the kind given; the root under which the
    // prefix's layout lies, or an empty string (the test has failed then). An install's own
    // account of what it wrote lands in lastManifest.
    QString installed(const QString &kind);
    // The files under root, relative to it, sorted.
    static QStringList filesUnder(const QString &root);

    DaemonFixture daemon;
    QTemporaryDir work;
    int installs = 0;
    QStringList lastManifest;
};

void tst_Installed::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(daemon.start());
}

void tst_Installed::init()
{
    QVERIFY(daemon.reset());
}

void tst_Installed::cleanup()
{
    daemon.dumpOutputIfFailed();
}

void tst_Installed::cleanupTestCase()
{
    QVERIFY(daemon.stop());
}

tst_Installed::Run tst_Installed::run(const QString &program, const QStringList &arguments,
                                      const QProcessEnvironment &environment) const
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted()) {
        result.output = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    // A bound only against a hang; it measures nothing.
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QStringList tst_Installed::filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

QString tst_Installed::installed(const QString &kind)
{
    const QString base = work.filePath(QStringLiteral("%1-%2").arg(kind).arg(++installs));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESTDIR"));
    if (kind != QLatin1String("package")) {
        // A stage is made for a prefix that does not exist here: the tree must work wherever it
        // is copied.
        const bool staged = kind == QLatin1String("DESTDIR");
        const QString prefix = staged ? QStringLiteral("/opt/zelmail-staged") : base;
        if (staged)
            environment.insert(QStringLiteral("DESTDIR"), base);
        // Every install of this build directory rewrites its one install_manifest.txt, so copies
        // of the suite that share the directory take turns from the install to the reading.
        QLockFile turn(QStringLiteral(ZELMAIL_BUILD_DIR "/install_manifest.lock"));
        if (!turn.lock())
            return QString();
        const Run install = run(QStringLiteral(ZELMAIL_CMAKE_COMMAND),
                                {QStringLiteral("--install"), QStringLiteral(ZELMAIL_BUILD_DIR), QStringLiteral("--prefix"), prefix},
                                environment);
        QFile manifest(QStringLiteral(ZELMAIL_BUILD_DIR "/install_manifest.txt"));
        lastManifest = manifest.open(QIODevice::ReadOnly | QIODevice::Text)
            ? QString::fromLocal8Bit(manifest.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            : QStringList();
        if (install.exitCode != 0) {
            qWarning("%s", qPrintable(install.output));
            return QString();
        }
        return staged ? base + prefix : base;
    }
    // The Debian package, built from this build tree and unpacked as dpkg would lay it out.
    const QString packages = base + QStringLiteral("-deb");
    const Run pack = run(QStringLiteral(ZELMAIL_CPACK_COMMAND),
                         {QStringLiteral("--config"), QStringLiteral(ZELMAIL_BUILD_DIR "/CPackConfig.cmake"),
                          QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), packages},
                         environment);
    const QStringList debs = QDir(packages).entryList({QStringLiteral("*.deb")}, QDir::Files);
    if (pack.exitCode != 0 || debs.size() != 1) {
        qWarning("%s", qPrintable(pack.output));
        return QString();
    }
    const Run unpack = run(QStringLiteral("dpkg-deb"),
                           {QStringLiteral("-x"), QDir(packages).filePath(debs.first()), base}, environment);
    if (unpack.exitCode != 0) {
        qWarning("%s", qPrintable(unpack.output));
        return QString();
    }
    return base + QStringLiteral(ZELMAIL_PACKAGING_PREFIX);
}

void tst_Installed::prefixHoldsWhatShipsAndNothingElse()
{
    const QString root = installed(QStringLiteral("prefix"));
    QVERIFY(!root.isEmpty());

    // What ships: the plugin where QMF looks, the daemon's client library beside it, the README.
    // No test tool, nothing of the stand-in QMF.
    QStringList expected{QStringLiteral(ZELMAIL_PLUGINDIR "/libzelmail.so"),
                         // Named per Qt generation (libactivesync-qt6.so for Qt 6).
                         QStringLiteral(ZELMAIL_PRIVATE_LIBDIR "/" ZELMAIL_ACTIVESYNC_FILE),
                         QStringLiteral(ZELMAIL_DOCDIR "/README.md")};
    expected.sort();
    QCOMPARE(filesUnder(root), expected);

    // Everything it wrote, by its own account, is under the prefix.
    const QStringList written = lastManifest;
    QCOMPARE(written.size(), expected.size());
    for (const QString &path : written)
        QVERIFY2(path.startsWith(root + QLatin1Char('/')), qPrintable(path));
}

void tst_Installed::installedPluginServesAnAction_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a prefix") << "prefix";
    QTest::newRow("a DESTDIR stage") << "DESTDIR";
    QTest::newRow("the unpacked Debian package") << "package";
}

void tst_Installed::installedPluginServesAnAction()
{
    QFETCH(QString, kind);

    const QString root = installed(kind);
    QVERIFY(!root.isEmpty());
    QVERIFY2(QFile::exists(root + QStringLiteral("/" ZELMAIL_PLUGINDIR "/libzelmail.so")),
             qPrintable(filesUnder(root).join(QLatin1Char('\n'))));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), root + QStringLiteral("/" ZELMAIL_QTPLUGINDIR));
    const Run loader = run(QStringLiteral(INSTALLED_LOADER), {}, environment);
    QVERIFY2(loader.exitCode == 0, qPrintable(loader.output));

    // The client library came from the installed tree, found through the plugin's run path.
    const QRegularExpressionMatch library =
        QRegularExpression(QStringLiteral("^client library (.*)$"), QRegularExpression::MultilineOption).match(loader.output);
    QVERIFY2(library.hasMatch(), qPrintable(loader.output));
    QCOMPARE(QFileInfo(library.captured(1)).canonicalFilePath(),
             QFileInfo(root + QStringLiteral("/" ZELMAIL_PRIVATE_LIBDIR "/" ZELMAIL_ACTIVESYNC_FILE)).canonicalFilePath());

    const QRegularExpressionMatch account =
        QRegularExpression(QStringLiteral("^account (\\d+)$"), QRegularExpression::MultilineOption).match(loader.output);
    QVERIFY2(account.hasMatch(), qPrintable(loader.output));
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("folderSync(%1)").arg(account.captured(1))});
}

QTEST_GUILESS_MAIN(tst_Installed)
#include "tst_installed.moc"
