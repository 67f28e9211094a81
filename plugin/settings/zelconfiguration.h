#ifndef ZELCONFIGURATION_H
#define ZELCONFIGURATION_H

#include <qmailserviceconfiguration.h>

#include <QLatin1String>
#include <QString>

// The keys of the "zelmail" service configuration and the values that a missing key stands
// for, written once for the reader and the writer. Every value is stored as text.
namespace ZelConfigurationKey {
inline const QLatin1String email("email");
inline const QLatin1String domain("domain");
inline const QLatin1String userName("username");
inline const QLatin1String server("server");
inline const QLatin1String password("password");
inline const QLatin1String port("port");
inline const QLatin1String encryption("encryption");
inline const QLatin1String pushEnabled("pushEnabled");
// How long the plugin waits for the daemon to answer one call, in milliseconds. Not shown in
// the settings form; integrators set it in the account configuration.
inline const QLatin1String callTimeout("callTimeout");
} // namespace ZelConfigurationKey

namespace ZelConfigurationDefault {
// Also what the settings editor shows for a new account and stores when the field holds no
// number.
constexpr int port = 80;
constexpr int encryption = 0;
constexpr int pushEnabled = 0;
// D-Bus's own limit. No call blocks the message server, so a daemon that is busy for a few
// seconds holds up only its own requests; a shorter limit would fail work that the daemon still
// does, and drop its outcome.
constexpr int callTimeout = 25000;
// Above this a stored limit no longer bounds anything worth bounding and is taken as bad.
constexpr int maxCallTimeout = 60000;
} // namespace ZelConfigurationDefault

// Typed reading of the account's "zelmail" service configuration. It holds nothing of its own:
// every getter reads the text stored under its key, so other readers of the account
// configuration (the daemon among them) find exactly these keys and text forms.
class ZelConfiguration : public QMailServiceConfiguration
{
public:
    // The service key "zelmail" is supplied here. The view is invalid while the account
    // configuration has no such service, and every getter then answers its default.
    explicit ZelConfiguration(const QMailAccountConfiguration &config);
    explicit ZelConfiguration(const QMailAccountConfiguration::ServiceConfiguration &serviceConfig);

    QString mailEmail() const;
    QString mailDomain() const;
    QString mailUserName() const;
    QString mailServer() const;
    // The password as typed; the configuration holds it only in QMF's encoded form.
    QString mailPassword() const;
    int mailPort() const;
    // The index of the editor's encryption choice: 0 for none, 1 for SSL.
    int mailEncryption() const;
    // Any stored number other than 0 means on. Nothing in the plugin writes this key.
    bool pushEnabled() const;
    // The limit of one daemon call in milliseconds: the stored value when it is a decimal
    // integer from 1 to ZelConfigurationDefault::maxCallTimeout, else the default.
    int callTimeout() const;

    // The text under which a password would be stored, so that a reader can tell whether the
    // stored text is exactly what writing the decoded password back would give.
    static QString encodedPassword(const QString &password);
    // Whether the password can be stored at all: QMF's encoded form holds Latin-1 only, and
    // any other character would reach the daemon as a different one.
    static bool isStorablePassword(const QString &password);
};

#endif
