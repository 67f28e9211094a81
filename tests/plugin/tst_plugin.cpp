/*
 * Tests the built plugin library through its exported interface. One loader opens the library
 * before the first test, and the plugin object it yields is shared by the tests through a member
 * pointer. They check the key, the supported types, the services and, before Qt 6, the
 * configurator. The last test goes beneath the loader to the library's exported functions and
 * replaces the shared plugin object, so it has to run after the others.
 */
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailstore.h>

#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

QString pluginPath()
{
    // The variable is used whole, so it must name a single directory, not a list. With
    // /build/plugins the result is /build/plugins, then the subdirectory, then libzelmail.so.
    return qEnvironmentVariable("QT_PLUGIN_PATH") + QStringLiteral("/" ZELMAIL_PLUGIN_SUBDIR "/libzelmail.so");
}

} // namespace

// The plugin as the message server and QMF's account settings see it: loaded through Qt's
// plugin loader from the messageservices directory, never linked.
class tst_Plugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void key();
    void supportsServiceTypes_data();
    void supportsServiceTypes();
    void supportsMessageTypes_data();
    void supportsMessageTypes();
    void createsIndependentServices();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void configurator();
#endif
    // Qt Test runs the slots in the order they are declared. This one deletes the object that the
    // tests above use, so new tests belong before it.
    void instanceIsGuarded();

private:
    QPluginLoader loader;
    // Borrowed from the loader, not owned; set in initTestCase() and set again in
    // instanceIsGuarded().
    QMailMessageServicePlugin *plugin = nullptr;
};

void tst_Plugin::initTestCase()
{
    loader.setFileName(pluginPath());
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    // The cast gives null both when there is no instance and when the object is of another type,
    // so the one check below covers both.
    plugin = qobject_cast<QMailMessageServicePlugin *>(loader.instance());
    QVERIFY(plugin);
}

void tst_Plugin::cleanupTestCase()
{
    // The tests hold services and editors in local smart pointers, so these are destroyed before
    // their code can be unloaded.
    loader.unload();
}

void tst_Plugin::key()
{
    QCOMPARE(plugin->key(), QStringLiteral("zelmail"));
}

void tst_Plugin::supportsServiceTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("supported");

    QTest::newRow("Any") << int(QMailMessageServiceFactory::Any) << false;
    QTest::newRow("Source") << int(QMailMessageServiceFactory::Source) << true;
    QTest::newRow("Sink") << int(QMailMessageServiceFactory::Sink) << true;
    QTest::newRow("Storage") << int(QMailMessageServiceFactory::Storage) << false;
}

void tst_Plugin::supportsServiceTypes()
{
    QFETCH(int, type);
    QTEST(plugin->supports(static_cast<QMailMessageServiceFactory::ServiceType>(type)), "supported");
}

void tst_Plugin::supportsMessageTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("supported");

    QTest::newRow("Email") << int(QMailMessage::Email) << true;
    QTest::newRow("Sms") << int(QMailMessage::Sms) << false;
    QTest::newRow("None") << int(QMailMessage::None) << false;
    // The match must be exact: a bit test for Email would accept this combination, and AnyType as
    // well.
    QTest::newRow("Email combined with Sms") << int(QMailMessage::Email | QMailMessage::Sms) << false;
    QTest::newRow("AnyType") << int(QMailMessage::AnyType) << false;
}

void tst_Plugin::supportsMessageTypes()
{
    QFETCH(int, type);
    QTEST(plugin->supports(static_cast<QMailMessage::MessageType>(type)), "supported");
}

void tst_Plugin::createsIndependentServices()
{
    QMailAccount stored;
    QMailAccountConfiguration config;
    // The store assigns the id and writes it into the account passed in, so the id is read only
    // afterwards.
    QVERIFY(QMailStore::instance()->addAccount(&stored, &config));
    const QMailAccountId account = stored.id();
    std::unique_ptr<QMailMessageService> first(plugin->createService(account));
    std::unique_ptr<QMailMessageService> second(plugin->createService(account));
    QVERIFY(first && second);
    QVERIFY(first.get() != second.get());
    // With a parent, the service would have a second owner besides the smart pointer.
    QVERIFY(!first->parent());
    for (QMailMessageService *service : {first.get(), second.get()}) {
        QCOMPARE(service->service(), QStringLiteral("zelmail"));
        QCOMPARE(service->accountId(), account);
        QVERIFY(service->hasSource() && service->hasSink() && service->available());
    }
    QVERIFY(&first->source() != &second->source());
    QVERIFY(&first->sink() != &second->sink());
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// QMF's current line has no configurators; the plugin built for it hands out none.
void tst_Plugin::configurator()
{
    std::unique_ptr<QMailMessageServiceConfigurator> configurator(plugin->createServiceConfigurator());
    QVERIFY(configurator);
    QCOMPARE(configurator->service(), QStringLiteral("zelmail"));
    QCOMPARE(configurator->displayName(), QStringLiteral("ZEL"));
    QVERIFY(configurator->serviceConstraints(QMailMessageServiceFactory::Source).isEmpty());
    for (int type : {0, 3})
        QVERIFY(!configurator->createEditor(static_cast<QMailMessageServiceFactory::ServiceType>(type)));
    // Source and sink get the settings editor: a new, separate one each time, owned by the caller.
    std::unique_ptr<QMailMessageServiceEditor> source(configurator->createEditor(QMailMessageServiceFactory::Source));
    std::unique_ptr<QMailMessageServiceEditor> sink(configurator->createEditor(QMailMessageServiceFactory::Sink));
    std::unique_ptr<QMailMessageServiceEditor> again(configurator->createEditor(QMailMessageServiceFactory::Source));
    QVERIFY(source && sink && again);
    QVERIFY(source.get() != again.get());
    QVERIFY(!source->parent());
    // The editor's class is not linked into the test, so its meta-object name identifies it.
    QCOMPARE(source->metaObject()->className(), "ZelSettings");
}
#endif

void tst_Plugin::instanceIsGuarded()
{
    // QPluginLoader does not expose the exported functions. Loading the same file again reaches
    // the library already in memory, with the same plugin instance.
    QLibrary library(pluginPath());
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    using InstanceFunction = QObject *(*)();
    auto instance = reinterpret_cast<InstanceFunction>(library.resolve("qt_plugin_instance"));
    QVERIFY(instance);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVERIFY(library.resolve("qt_plugin_query_metadata_v2"));
#else
    QVERIFY(library.resolve("qt_plugin_query_metadata"));
#endif

    // QPointer turns null when its object is destroyed, which the check after the deletion relies
    // on.
    QPointer<QObject> first(instance());
    QVERIFY(first);
    QCOMPARE(instance(), first.data());

    // Deleted behind the loader's back: the next call builds a new plugin object.
    delete first.data();
    QVERIFY(first.isNull());
    // Not compared with the old address, which the allocator may hand out again.
    QObject *second = instance();
    QVERIFY(second);
    QVERIFY(qobject_cast<QMailMessageServicePlugin *>(second));
    QCOMPARE(instance(), second);
    // The deletion left the member dangling; the loader must now return the same new object as the
    // exported function.
    plugin = qobject_cast<QMailMessageServicePlugin *>(loader.instance());
    QCOMPARE(static_cast<QObject *>(plugin), second);
}

QTEST_MAIN(tst_Plugin)
#include "tst_plugin.moc"
