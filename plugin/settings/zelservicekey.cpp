/*
 * Defines the shared key; static initialisers in other source files must not read it.
 */
#include "zelservicekey.h"

const QString zelServiceKey = QStringLiteral("zelmail");
