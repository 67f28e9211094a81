/*
 * Creates the editor base without a parent, so no QObject parent deletes it until one is set.
 */
#include "qmailmessageservice.h"

QMailMessageServiceEditor::QMailMessageServiceEditor()
    : QWidget(nullptr)
{
}

QMailMessageServiceEditor::~QMailMessageServiceEditor() = default;
