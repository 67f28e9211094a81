#ifndef SETTINGSPICTURE_H
#define SETTINGSPICTURE_H

#include "hostaccount.h"

#include <QString>

// The plugin's settings form, as QMF's account setup shows it: the editor from the plugin's
// configurator, filled from an account with the given details, drawn into a PNG. Needs a
// QApplication (the offscreen platform serves).
namespace SettingsPicture {

// False with *error when the plugin, its editor or the file cannot be had. *size gets the
// form's size in pixels.
bool render(const AccountDetails &details, const QString &file, QSize *size, QString *error);

} // namespace SettingsPicture

#endif
