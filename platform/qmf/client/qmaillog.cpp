#include "qmaillog.h"

QMAILLOG_DEFINE_CATEGORY(Messaging)
