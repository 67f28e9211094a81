#ifndef PRIVATEBUS_H
#define PRIVATEBUS_H

#include "childprocess.h"

#include <QString>

// A session bus of the host's own: a dbus-daemon child that lives as long as this object.
class PrivateBus
{
public:
    ~PrivateBus();

    // Starts dbus-daemon and reads the address it listens on; false with *error otherwise.
    bool start(QString *error);
    QString address() const { return m_address; }
    qint64 processId() const { return m_process.processId(); }
    void stop();

private:
    ChildProcess m_process;
    QString m_address;
};

#endif
