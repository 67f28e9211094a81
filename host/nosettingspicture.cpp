#include "settingspicture.h"

// QMF's current line has no settings editors, so a plugin built for it has no form to draw.
namespace SettingsPicture {

bool render(const AccountDetails &, const QString &, QSize *, QString *error)
{
    *error = QStringLiteral("the settings form is not built for QMF's current line (Qt 6), which has no "
                            "settings editors");
    return false;
}

} // namespace SettingsPicture
