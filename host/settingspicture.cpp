#include "settingspicture.h"

#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailmessageservice.h>
#include <qmailstore.h>

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {
const QString serviceKey = QStringLiteral("zelmail");
}

namespace SettingsPicture {

bool render(const AccountDetails &details, const QString &file, QSize *size, QString *error)
{
    MessageServer server;
    server.loadPlugins();
    if (!server.pluginKeys().contains(serviceKey))
        server.loadPlugins(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../plugins/" ZELMAIL_PLUGIN_SUBDIR)));
    QMailMessageServicePlugin *plugin = server.plugin(serviceKey);
    if (!plugin) {
        *error = QStringLiteral("the zelmail plugin was not found");
        return false;
    }
    const std::unique_ptr<QMailMessageServiceConfigurator> configurator(plugin->createServiceConfigurator());
    if (!configurator) {
        *error = QStringLiteral("the plugin has no configurator");
        return false;
    }
    std::unique_ptr<QMailMessageServiceEditor> editor(configurator->createEditor(QMailMessageServiceFactory::Source));
    if (!editor) {
        *error = QStringLiteral("the plugin's configurator gives no editor");
        return false;
    }

    // Through the store, so that the form shows what the account holds, as QMF's account setup
    // would show it.
    HostAccount account;
    if (!account.create(details, error))
        return false;
    const QMailAccount stored(account.id());
    const QMailAccountConfiguration config = QMailStore::instance()->accountConfiguration(account.id());
    editor->displayConfiguration(stored, config);

    // The form is made to sit inside QMF's account setup, which gives it its margins (its own
    // layout has none): the picture frames it the same way. It keeps the width its designer
    // gave it and takes the height its rows need, so no field is cut short and no row stretched.
    const int formWidth = editor->width();
    QWidget frame;
    auto *layout = new QVBoxLayout(&frame);
    QMailMessageServiceEditor *form = editor.release();
    layout->addWidget(form);
    const QMargins margins = layout->contentsMargins();
    frame.resize(formWidth + margins.left() + margins.right(), frame.sizeHint().height());
    const QPixmap picture = frame.grab();
    if (!picture.save(file, "PNG")) {
        *error = QStringLiteral("cannot write %1").arg(file);
        return false;
    }
    *size = picture.size();
    return true;
}

} // namespace SettingsPicture
