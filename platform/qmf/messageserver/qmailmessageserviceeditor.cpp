#include "qmailmessageserviceeditor.h"

QMailMessageServiceEditor::QMailMessageServiceEditor()
    : QWidget(nullptr)
{
}

QMailMessageServiceEditor::~QMailMessageServiceEditor() = default;
