// The search-key translation over keys that a client may build with QMF's own builders and
// operators, nested as deep as it likes: the translation answers (and so does the key's
// destruction) without running out of stack, whatever the key.
#include "fuzzinput.h"

#include <searchcriteria.h>

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmaildatacomparator.h>
#include <qmailfolder.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QCoreApplication>
#include <QDateTime>

#include <vector>

namespace {

// Deep enough that one stack frame per level would not do, small enough for a fast run.
constexpr int MaxNesting = 20000;

// The byte's remainder picks the kind: 0 gives an invalid date, 1 any signed 64-bit count of
// milliseconds, 2 and 3 whole seconds from 1970 to early 2106.
QDateTime instantFrom(FuzzInput &input)
{
    switch (input.byte() % 4) {
    case 0:
        return QDateTime();
    case 1:
        return QDateTime::fromMSecsSinceEpoch(input.value<qint64>(), Qt::UTC);
    default:
        return QDateTime::fromMSecsSinceEpoch(qint64(input.value<quint32>()) * 1000, Qt::UTC);
    }
}

// Only ids 0 to 5, so that the same id recurs within one key; 0 is QMF's invalid id.
QMailFolderId folderFrom(FuzzInput &input)
{
    return QMailFolderId(quint64(input.byte() % 6));
}

// The three comparators are drawn before the kind, so each leaf uses up the same four leading
// bytes whether or not its kind needs them all.
QMailMessageKey leafFrom(FuzzInput &input)
{
    namespace C = QMailDataComparator;
    const C::InclusionComparator inclusion = input.byte() % 2 ? C::Includes : C::Excludes;
    const C::EqualityComparator equality = input.byte() % 2 ? C::Equal : C::NotEqual;
    const C::RelationComparator relation = C::RelationComparator(input.byte() % 4);
    switch (input.byte() % 14) {
    case 0:
        return QMailMessageKey::subject(input.text(8), inclusion);
    case 1:
        return QMailMessageKey::subject(input.text(8), equality);
    case 2:
        return QMailMessageKey::sender(input.text(8), inclusion);
    case 3:
        return QMailMessageKey::recipients(input.text(8), inclusion);
    case 4:
        return QMailMessageKey::preview(input.text(8), inclusion);
    case 5:
        return QMailMessageKey::receptionTimeStamp(instantFrom(input), relation);
    case 6:
        return QMailMessageKey::receptionTimeStamp(instantFrom(input), equality);
    case 7:
        return QMailMessageKey::timeStamp(instantFrom(input), relation);
    case 8:
        return QMailMessageKey::parentFolderId(folderFrom(input), equality);
    case 9:
        return QMailMessageKey::parentAccountId(QMailAccountId(quint64(input.byte() % 3)), equality);
    case 10:
        return QMailMessageKey::ancestorFolderIds(folderFrom(input), inclusion);
    case 11:
        return QMailMessageKey::status(input.value<quint64>(), equality);
    case 12:
        return QMailMessageKey::customField(input.text(4), input.text(4), equality);
    default:
        // The two extremes: an empty key, which matches every message, and one that matches none.
        return input.byte() % 2 ? QMailMessageKey() : QMailMessageKey::nonMatchingKey();
    }
}

// A few folders to resolve accounts and ancestors against.
void fillStore()
{
    QMailStore *store = QMailStore::instance();
    QMailAccount account;
    account.setName(QStringLiteral("a"));
    QMailAccountConfiguration config;
    store->addAccount(&account, &config);
    QMailFolderId parent;
    for (int i = 0; i < 5; ++i) {
        // Odd folders hang under the one just added: f1 under f0 and f3 under f2, while f0, f2 and
        // f4 sit at the root. This works because addFolder() fills in the id that the next turn
        // uses.
        QMailFolder folder(QStringLiteral("f%1").arg(i), i % 2 ? parent : QMailFolderId(), account.id());
        store->addFolder(&folder);
        parent = folder.id();
    }
}

}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    installQuietMessageHandler();
    // Static, so that the application object outlives this function and is there for every input.
    static QCoreApplication app(*argc, *argv);
    fillStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    std::vector<QMailMessageKey> stack;
    int nested = 0;
    // A small stack machine: an operation byte pushes a leaf, joins the top two keys, negates the
    // top one or nests it deeply. A byte of 96 to 159 that finds only one key cannot join, so it
    // falls through to the negation.
    while (!input.atEnd() && stack.size() < 64) {
        const quint8 op = input.byte();
        if (op < 96 || stack.empty()) {
            stack.push_back(leafFrom(input));
        } else if (op < 160 && stack.size() >= 2) {
            QMailMessageKey right = stack.back();
            stack.pop_back();
            stack.back() = op % 2 ? (stack.back() & right) : (stack.back() | right);
        } else if (op < 224) {
            stack.back() = ~stack.back();
        } else {
            // Nesting: And and Or in turn with a fresh leaf, which no flattening can undo.
            const int levels = qMin(int(input.value<quint16>()), MaxNesting - nested);
            // The nesting budget is shared by the whole input: with 15000 levels spent, a request
            // for 9000 adds 5000, and once it is used up further requests add none.
            nested += levels;
            const QMailMessageKey leaf = leafFrom(input);
            // A reference, so the loop grows the key on the stack in place; three levels give
            // ((key | leaf) & leaf) | leaf.
            QMailMessageKey &key = stack.back();
            for (int i = 0; i < levels; ++i)
                key = i % 2 ? (key & leaf) : (key | leaf);
        }
    }
    // What is left on the stack is joined with And, so every part reaches the translation; an
    // empty input leaves the key empty.
    QMailMessageKey key;
    for (const QMailMessageKey &part : stack)
        key = key & part;

    const SearchKeyTranslation translation = translateSearchKey(key);
    FUZZ_EXPECT(translation.criteria.textPriority >= -1);
    translation.reportUnsupported();
    return 0;
}
